import { render } from "preact";
import { useEffect, useState } from "preact/hooks";

import { getVersion } from "./native";
import "./app.css";

function Root() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    getVersion().then(setVersion, (error) => console.error("[main] version unavailable", error));
  }, []);
  return (
    <main class="root">
      <h1>Quillmark</h1>
      {version && <p class="version">Version {version}</p>}
    </main>
  );
}

render(<Root />, document.getElementById("app")!);
