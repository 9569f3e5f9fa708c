// Local line editing of an own-agent tab (the agent reads JSON lines, not keystrokes). Lines are
// serialised with JSON.stringify so quotes, backslashes and line breaks in the user's text can
// never change the message's shape.

export const promptLine = (content: string) => JSON.stringify({ type: "prompt", content }) + "\n";
export const stopLine = () => JSON.stringify({ type: "steer", instruction: "stop", mode: "stop" }) + "\n";

export interface AgentInputResult {
  echo: string;
  prompts: string[];
  stop: boolean;
}

export class AgentLineEditor {
  private line = "";

  feed(data: string): AgentInputResult[] {
    const out: AgentInputResult[] = [];
    let echo = "";
    const flush = (extra: Partial<AgentInputResult>) => {
      out.push({ echo, prompts: [], stop: false, ...extra });
      echo = "";
    };
    for (const ch of data) {
      if (ch === "\r" || ch === "\n") {
        const text = this.line;
        this.line = "";
        echo += "\r\n";
        if (text.trim()) flush({ prompts: [promptLine(text)] });
      } else if (ch === "\x7f" || ch === "\b") {
        if (this.line) {
          this.line = [...this.line].slice(0, -1).join("");
          echo += "\b \b";
        }
      } else if (ch === "\x03") {
        this.line = "";
        echo += "^C";
        flush({ stop: true });
      } else if (ch >= " ") {
        this.line += ch;
        echo += ch;
      }
    }
    if (echo) flush({});
    return out;
  }
}
