// The code editor of one text tab (loaded on demand with CodeMirror). Edits are handed to the tab
// store after the delay their size asks for; a text from outside replaces the document; a
// highlight request scrolls to its line, selects the next match of its text and, when it was
// asked for in this page, gives the editor the keys.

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
  // The editor takes the keys when it appears (the user just asked to edit).
  takeKeys?: boolean;
  onText(text: string): void;
}

const fromOutside = Annotation.define<boolean>();
// Highlight keys are times of the request: one from before this page started is a restored tab's.
const PAGE_STARTED = Date.now();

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
  // Texts handed off since then. An effect runs after the paint, so under load it can carry an
  // older hand-off while newer keys are already in the editor: that echo is no text from outside,
  // and taking it as one would undo the newest keys and move the cursor. (A list, not a set: an echo
  // is the very string handed off, found without hashing a large text.)
  const echoes = useRef<string[]>([]);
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
      echoes.current.push(text);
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
    if (p.takeKeys) view.current.focus();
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
    if (p.content === known.current) {
      echoes.current = [];
      return;
    }
    if (echoes.current.includes(p.content)) return;
    echoes.current = [];
    known.current = p.content;
    const current = v.state.doc.toString();
    if (current === p.content) return;
    v.dispatch({ changes: replacementFor(current, p.content), annotations: fromOutside.of(true) });
  }, [p.content]);

  useEffect(() => {
    if (p.highlightLine === undefined && !p.highlightText) return;
    // A match opened now gives the editor the keys, unless its tab is not on screen.
    const takeKeys = (p.highlightKey ?? 0) >= PAGE_STARTED;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        const v = view.current;
        if (!v) return;
        highlight(v, p.highlightLine, p.highlightText);
        if (takeKeys && v.dom.getClientRects().length > 0) v.focus();
      });
    });
    return () => cancelAnimationFrame(frame);
  }, [p.highlightLine, p.highlightText, p.highlightKey]);

  return <div class="code-editor" data-testid="code-editor" ref={host} />;
}
