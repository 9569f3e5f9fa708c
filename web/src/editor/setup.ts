// The editor's extensions: the basic set-up, the highlight style and theme over the page's colour
// variables, the search panel at the top with every match of the query marked around the visible
// lines, Mod-h for search, the placeholder, and the language and read-only slots.

import { indentWithTab } from "@codemirror/commands";
import { HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { getSearchQuery, openSearchPanel, search } from "@codemirror/search";
import { Compartment, EditorState, Prec, RangeSetBuilder, type Extension } from "@codemirror/state";
import { Decoration, EditorView, keymap, placeholder, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { tags as t } from "@lezer/highlight";
import { basicSetup } from "codemirror";

const color = (name: string, fallback: string) => `var(${name}, ${fallback})`;
const KEYWORD = color("--syntax-keyword", "#c792ea");
const TYPE = color("--syntax-type", "#ffcb6b");
const STRING = color("--syntax-string", "#c3e88d");
const NUMBER = color("--syntax-number", "#f78c6c");
const FUNCTION = color("--syntax-function", "#82aaff");
const DELETED = color("--syntax-deleted", "#ff5370");
const MUTED = "hsl(var(--muted-foreground))";
const FOREGROUND = "hsl(var(--foreground))";

const highlightStyle = HighlightStyle.define([
  { tag: [t.keyword, t.controlKeyword, t.attributeName, t.null, t.labelName], color: KEYWORD },
  { tag: t.heading, color: KEYWORD, fontWeight: "bold" },
  { tag: [t.typeName, t.tagName, t.className], color: TYPE },
  { tag: [t.string, t.special(t.string), t.inserted], color: STRING },
  { tag: [t.number, t.bool, t.changed], color: NUMBER },
  { tag: [t.definition(t.function(t.variableName)), t.function(t.variableName), t.function(t.propertyName)], color: FUNCTION },
  { tag: t.link, color: FUNCTION, textDecoration: "underline" },
  { tag: t.deleted, color: DELETED },
  { tag: t.comment, color: MUTED, fontStyle: "italic" },
  { tag: [t.operator, t.punctuation, t.bracket, t.meta], color: MUTED },
  { tag: t.strikethrough, color: MUTED, textDecoration: "line-through" },
  { tag: [t.name, t.variableName, t.propertyName], color: FOREGROUND },
  { tag: t.emphasis, color: FOREGROUND, fontStyle: "italic" },
  { tag: t.strong, color: FOREGROUND, fontWeight: "bold" },
]);

const theme = EditorView.theme(
  {
    "&": { height: "100%", fontSize: "12px", color: FOREGROUND, backgroundColor: "hsl(var(--background))" },
    ".cm-scroller": { fontFamily: "'JetBrains Mono', 'Fira Code', 'Cascadia Code', monospace", lineHeight: "1.5" },
    ".cm-content": { caretColor: FOREGROUND },
    ".cm-cursor": { borderLeftColor: FOREGROUND },
    ".cm-gutters": { backgroundColor: "hsl(var(--background))", color: MUTED, border: "none" },
    ".cm-activeLine, .cm-activeLineGutter": { backgroundColor: "hsl(var(--accent) / 0.5)" },
    "&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection": { backgroundColor: "hsl(var(--primary) / 0.25)" },
    ".cm-panels": { backgroundColor: "hsl(var(--card))", color: FOREGROUND, borderBottom: "1px solid hsl(var(--border))" },
    ".cm-textfield, .cm-button": { font: "inherit", color: FOREGROUND, backgroundColor: "hsl(var(--secondary))", border: "1px solid hsl(var(--border))" },
    ".cm-searchMatch": { backgroundColor: "hsl(var(--primary) / 0.25)", outline: "1px solid hsl(var(--primary) / 0.5)" },
    ".cm-searchMatch-selected": { backgroundColor: "hsl(var(--primary) / 0.5)" },
    ".cm-selectionMatch": { backgroundColor: "hsl(var(--primary) / 0.15)" },
  },
  { dark: true },
);

// How far past the visible lines the query's matches are marked, in characters.
const MATCH_MARGIN = 250;
const matchMark = Decoration.mark({ class: "cm-searchMatch" });
const selectedMark = Decoration.mark({ class: "cm-searchMatch cm-searchMatch-selected" });

function queryMarks(view: EditorView): DecorationSet {
  const query = getSearchQuery(view.state);
  const builder = new RangeSetBuilder<Decoration>();
  if (!query.valid) return builder.finish();
  const selection = view.state.selection.main;
  const docLength = view.state.doc.length;
  let last = -1;
  for (const range of view.visibleRanges) {
    const cursor = query.getCursor(view.state, Math.max(0, range.from - MATCH_MARGIN, last), Math.min(docLength, range.to + MATCH_MARGIN));
    for (let m = cursor.next(); !m.done; m = cursor.next()) {
      const { from, to } = m.value;
      if (from < last) continue;
      builder.add(from, to, from === selection.from && to === selection.to ? selectedMark : matchMark);
      last = to;
    }
  }
  return builder.finish();
}

const queryMarker = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = queryMarks(view);
    }
    update(u: ViewUpdate) {
      if (u.docChanged || u.viewportChanged || u.selectionSet || u.transactions.some((tr) => tr.effects.length)) this.decorations = queryMarks(u.view);
    }
  },
  { decorations: (v) => v.decorations },
);

export interface EditorSlots {
  language: Compartment;
  readOnly: Compartment;
}

export function editorExtensions(slots: EditorSlots, readOnly: boolean, onUpdate: (u: ViewUpdate) => void): Extension[] {
  return [
    Prec.highest(keymap.of([{ key: "Mod-h", run: openSearchPanel }])),
    basicSetup,
    keymap.of([indentWithTab]),
    search({ top: true }),
    syntaxHighlighting(highlightStyle),
    theme,
    queryMarker,
    placeholder("Start typing…"),
    slots.language.of([]),
    slots.readOnly.of(EditorState.readOnly.of(readOnly)),
    EditorView.updateListener.of(onUpdate),
  ];
}
