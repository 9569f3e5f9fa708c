// Runs before any script of a provider page: without the WebRTC constructors a page cannot open a
// peer connection, the one way out that its content security policy does not close.
(function () {
  "use strict";
  var names = [
    "RTCPeerConnection",
    "webkitRTCPeerConnection",
    "RTCDataChannel",
    "RTCIceCandidate",
    "RTCSessionDescription",
    "RTCRtpSender",
    "RTCRtpReceiver",
    "RTCRtpTransceiver",
  ];
  for (var i = 0; i < names.length; i++) {
    try {
      Object.defineProperty(window, names[i], { value: undefined, writable: false, configurable: false });
    } catch (e) {
      // Already absent or locked: nothing to take away.
    }
  }
})();
