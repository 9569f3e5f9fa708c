// Every style sheet of the interface, in the page's first style sheet and in this cascade order: the
// window paints styled before the interface's script arrives, and where rules tie the later still wins.
// The terminal's and the editor's own sheets come with their scripts.

import "@fontsource/cascadia-code/latin-400.css";
import "@fontsource/cascadia-code/latin-700.css";
import "@fontsource/cascadia-code/latin-ext-400.css";
import "@fontsource/cascadia-code/latin-ext-700.css";
import "@fontsource/cascadia-code/symbols2-400.css";
import "@fontsource/cascadia-code/symbols2-700.css";
import "@fontsource/cascadia-code/braille-400.css";
import "@fontsource/cascadia-code/braille-700.css";
import "./theme/theme.css";
import "./skills/skills.css";
import "./files/icons/icons.css";
import "./settings/ai/ai.css";
import "./git/history/history.css";
import "./git/diff/diff.css";
import "./git/graph/graph.css";
import "./editor/editor.css";
import "./workspace/split.css";
import "./terminal/chat.css";
import "./detached/detached.css";
import "./calendar/calendar.css";
import "./git/git.css";
import "./files/search/search.css";
import "./files/files.css";
import "./app.css";
