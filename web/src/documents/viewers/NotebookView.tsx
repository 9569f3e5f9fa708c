// The notebook preview: Markdown cells through the Markdown view, code and text outputs as plain
// text, PNG outputs as pictures.

import { useMemo } from "preact/hooks";

import { MarkdownView } from "./MarkdownView";
import { NOTEBOOK_MAX_CELLS, readNotebook } from "./notebook";
import "./viewers.css";

function Notice({ title, text }: { title: string; text: string }) {
  return (
    <div class="viewer-notice" data-testid="notebook-viewer">
      <strong>{title}</strong>
      <p>{text}</p>
    </div>
  );
}

export function NotebookView({ text }: { text: string }) {
  const notebook = useMemo(() => readNotebook(text), [text]);
  if (notebook.kind === "tooLarge") {
    return <Notice title="Notebook preview limited" text="This notebook is larger than 10 MB. Open it in the editor to inspect the full file." />;
  }
  if (notebook.kind === "invalid") return <Notice title="Invalid notebook" text="The file is not valid Jupyter JSON." />;
  return (
    <div class="notebook-viewer" data-testid="notebook-viewer">
      {notebook.cells.map((cell, i) => (
        <section class="notebook-cell" key={i}>
          <div class="notebook-cell-kind">{cell.markdown ? "Markdown" : "Python"}</div>
          {cell.markdown ? <MarkdownView text={cell.source} /> : <pre class="notebook-source">{cell.source}</pre>}
          {cell.outputs.map((out, k) =>
            "png" in out ? <img key={k} class="notebook-png" src={out.png} alt="Notebook output" /> : <pre key={k} class="notebook-output">{out.text}</pre>,
          )}
        </section>
      ))}
      {notebook.more && <p class="viewer-note">Showing the first {NOTEBOOK_MAX_CELLS} cells.</p>}
    </div>
  );
}
