// @vitest-environment jsdom
import { EditorView } from "@codemirror/view";
import { h, render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";

import { CodeEditor, type CodeEditorProps } from "./CodeEditor";

describe("the code editor", () => {
  it("takes a late echo of its own older text as no change, and a text from outside as one", async () => {
    const root = document.createElement("div");
    document.body.append(root);
    const handed: string[] = [];
    const props: CodeEditorProps = { tabId: "1", fileName: "a.txt", extension: "txt", content: "a", readOnly: false, onText: (t) => handed.push(t) };
    await act(() => render(h(CodeEditor, props), root));
    const view = EditorView.findFromDOM(root.querySelector<HTMLElement>(".cm-editor")!)!;
    view.dispatch({ changes: { from: 1, insert: "b" }, selection: { anchor: 2 } });
    view.dispatch({ changes: { from: 2, insert: "c" }, selection: { anchor: 3 } });
    expect(handed).toEqual(["ab", "abc"]);

    // The render for the first key lands after the second key was typed.
    await act(() => render(h(CodeEditor, { ...props, content: "ab" }), root));
    expect([view.state.doc.toString(), view.state.selection.main.head]).toEqual(["abc", 3]);
    await act(() => render(h(CodeEditor, { ...props, content: "abc" }), root));
    await act(() => render(h(CodeEditor, { ...props, content: "from disk" }), root));
    expect(view.state.doc.toString()).toBe("from disk");
    await act(() => render(null, root));
    root.remove();
  });
});
