// Hosts a document provider's page on its own origin and relays window messages, unchanged, between
// it and the application page that embeds this frame.
(function () {
  "use strict";
  var own = window.location.origin;
  var providerOrigin = own.replace("//d-", "//v-");
  var entry = new URLSearchParams(window.location.search).get("entry") || "";
  // A scheme, a leading "/", a backslash or a ".." segment could leave the provider's origin.
  if (!entry || /^[a-z][a-z0-9+.-]*:|^\/|\\|(^|\/)\.\.(\/|$)/i.test(entry) || providerOrigin === own) return;
  var ancestors = window.location.ancestorOrigins;
  var parentOrigin = ancestors && ancestors.length > 0 ? ancestors[0] : "*";
  var frame = document.getElementById("provider");
  window.addEventListener("message", function (event) {
    if (event.source === window.parent && (parentOrigin === "*" || event.origin === parentOrigin)) {
      if (frame.contentWindow) frame.contentWindow.postMessage(event.data, providerOrigin);
    } else if (event.source === frame.contentWindow && event.origin === providerOrigin) {
      window.parent.postMessage(event.data, parentOrigin);
    }
  });
  var url = new URL(entry, providerOrigin + "/");
  if (url.origin !== providerOrigin) return;
  frame.src = url.href;
})();
