// The code editor of one text tab (loaded on demand with CodeMirror). Edits are handed to the tab
// store after the delay their size asks for; a text from outside replaces the document; a
// highlight request scrolls to its line and selects the next match of its text.

import { LanguageDescription } from "@codemirror/language";
import { languages } from "@codemirror/language-data";
import { findNext, SearchQuery, setSearchQuery } from "@codemirror/search";
import { Annotation, Compartment, EditorState } from "@codemirror/state";
import { EditorView, type ViewUpdate } from "@codemirror/view";
import { useEffect, useRef } from "preact/hooks";

import { handoffDelay, replacementFor, setPendingHandoff } from "./handoff";
import { chooseLanguage } from "./language";
import { editorExtensions } from "./setup";

export interface CodeEditorProps {
  tabId: string;
  fileName: string;
  extension: string;
  content: string;
  readOnly: boolean;
  highlightLine?: number;
  highlightText?: string;
  highlightKey?: number;
  onText(text: string): void;
}

const fromOutside = Annotation.define<boolean>();

function loadLanguage(view: EditorView, slot: Compartment, fileName: string, extension: string, current: () => boolean): void {
  view.dispatch({ effects: slot.reconfigure([]) });
  const description = chooseLanguage<LanguageDescription>(languages, fileName, extension);
  if (!description) return;
  description.load().then(
    (support) => current() && view.dispatch({ effects: slot.reconfigure(support) }),
    (error) => console.error("Could not load syntax highlighting", description.name, error),
  );
}

function highlight(view: EditorView, line: number | undefined, text: string | undefined): void {
  const doc = view.state.doc;
  if (line !== undefined) {
    const at = doc.line(Math.min(Math.max(1, line), doc.lines));
    view.dispatch({ selection: { anchor: at.from }, effects: EditorView.scrollIntoView(at.from, { y: "center" }) });
  }
  if (text) {
    view.dispatch({ effects: setSearchQuery.of(new SearchQuery({ search: text, caseSensitive: false })) });
    findNext(view);
  }
}

export function CodeEditor(p: CodeEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const slots = useRef({ language: new Compartment(), readOnly: new Compartment() });
  // The last text the store and the editor agreed on: an update carrying it is our own echo.
  const known = useRef(p.content);
  const props = useRef(p);
  props.current = p;

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const handOff = () => {
      if (timer) clearTimeout(timer);
      timer = null;
      setPendingHandoff(p.tabId, null);
      const text = view.current!.state.doc.toString();
      known.current = text;
      props.current.onText(text);
    };
    const onUpdate = (u: ViewUpdate) => {
      if (!u.docChanged || u.transactions.some((tr) => tr.annotation(fromOutside))) return;
      const delay = handoffDelay(u.state.doc.length);
      if (timer) clearTimeout(timer);
      timer = null;
      if (!delay) return handOff();
      timer = setTimeout(handOff, delay);
      setPendingHandoff(p.tabId, handOff);
    };
    const state = EditorState.create({ doc: p.content, extensions: editorExtensions(slots.current, p.readOnly, onUpdate) });
    view.current = new EditorView({ state, parent: host.current! });
    return () => {
      if (timer) handOff();
      view.current?.destroy();
      view.current = null;
    };
  }, [p.tabId]);

  useEffect(() => {
    let live = true;
    loadLanguage(view.current!, slots.current.language, p.fileName, p.extension, () => live);
    return () => {
      live = false;
    };
  }, [p.fileName, p.extension]);

  useEffect(() => {
    view.current!.dispatch({ effects: slots.current.readOnly.reconfigure(EditorState.readOnly.of(p.readOnly)) });
  }, [p.readOnly]);

  useEffect(() => {
    const v = view.current!;
    if (p.content === known.current) return;
    known.current = p.content;
    const current = v.state.doc.toString();
    if (current === p.content) return;
    v.dispatch({ changes: replacementFor(current, p.content), annotations: fromOutside.of(true) });
  }, [p.content]);

  useEffect(() => {
    if (p.highlightLine === undefined && !p.highlightText) return;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => view.current && highlight(view.current, p.highlightLine, p.highlightText));
    });
    return () => cancelAnimationFrame(frame);
  }, [p.highlightLine, p.highlightText, p.highlightKey]);

  return <div class="code-editor" data-testid="code-editor" ref={host} />;
}
