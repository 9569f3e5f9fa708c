// A Jupyter notebook read for the preview: the file's size bound, the JSON check, and the first
// 200 cells with their sources and outputs cut to the preview's text bound.

export const NOTEBOOK_MAX_CHARS = 10_000_000;
export const NOTEBOOK_MAX_CELLS = 200;
const TEXT_LIMIT = 20_000;

export type NotebookOutput = { png: string } | { text: string };
export interface NotebookCell {
  markdown: boolean;
  source: string;
  outputs: NotebookOutput[];
}
export type Notebook = { kind: "tooLarge" } | { kind: "invalid" } | { kind: "ok"; cells: NotebookCell[]; more: boolean };

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const joined = (v: unknown) => (Array.isArray(v) ? v.filter((s) => typeof s === "string").join("") : typeof v === "string" ? v : "");

function output(raw: Record<string, unknown>): NotebookOutput | null {
  const data = isObject(raw.data) ? raw.data : {};
  const png = joined(data["image/png"]).replace(/\s/g, "");
  if (png) return { png: `data:image/png;base64,${png}` };
  const text = joined(raw.text) || joined(data["text/plain"]);
  return text ? { text: text.slice(0, TEXT_LIMIT) } : null;
}

export function readNotebook(text: string): Notebook {
  if (text.length > NOTEBOOK_MAX_CHARS) return { kind: "tooLarge" };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { kind: "invalid" };
  }
  if (!isObject(parsed) || !Array.isArray(parsed.cells)) return { kind: "invalid" };
  const objects = parsed.cells.filter(isObject);
  const cells = objects.slice(0, NOTEBOOK_MAX_CELLS).map((cell): NotebookCell => {
    const markdown = cell.cell_type === "markdown";
    const source = joined(cell.source);
    const outputs = Array.isArray(cell.outputs) ? cell.outputs.filter(isObject).map(output) : [];
    return {
      markdown,
      source: markdown ? source : source.slice(0, TEXT_LIMIT),
      outputs: outputs.filter((o): o is NotebookOutput => o !== null),
    };
  });
  return { kind: "ok", cells, more: objects.length > NOTEBOOK_MAX_CELLS };
}
