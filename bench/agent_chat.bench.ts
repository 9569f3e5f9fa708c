// The own agent's chat under a long stream: 20,000 events (mostly text deltas, in turns with tool
// calls and code) through the page's event store and the conversation derived from it, with the
// view reading what it shows after every event. The cost per event must stay flat as the store
// fills: the last thousand events at most 2x the first thousand (medians over the runs).
// Run: cd web && npx vitest bench --run --dir ../bench   (QM_BENCH_SMOKE=1: 2,000 events, one run)

import { afterAll, bench } from "vitest";

import { AgentEventStore } from "../web/src/terminal/agentEvents";

const SMOKE = process.env.QM_BENCH_SMOKE === "1";
const EVENTS = SMOKE ? 2_000 : 20_000;
const BLOCK = SMOKE ? 200 : 1_000;
const SESSION = "term-agent-bench";

function stream(count: number): object[] {
  const out: object[] = [];
  const ev = (type: string, fields: object = {}) => out.push({ type, session_id: SESSION, ...fields });
  const text = (delta: string) => ev("message_update", { assistantMessageEvent: { type: "text_delta", delta } });
  for (let turn = 0; out.length < count; turn++) {
    ev("agent_start");
    ev("message_start", { message: { role: "user", content: [{ type: "text", text: `Task ${turn}: fix the parser` }] } });
    for (let i = 0; i < 40; i++) text(i === 10 ? "\n```ts\nconst x = 1;\n" : i === 20 ? "```\n" : `word${i} `);
    ev("tool_execution_start", { toolCallId: `t${turn}`, toolName: "bash", args: { command: "npm test -- --run parser" } });
    ev("tool_execution_end", { toolCallId: `t${turn}`, result: { content: [{ type: "text", text: "12 passed\n0 failed" }] } });
    for (let i = 0; i < 20; i++) text(`more${i} `);
    ev("message_end", { message: { role: "assistant", model: "bench-model", stopReason: turn % 7 ? "stop" : "error", errorMessage: "rate limited" } });
    ev("turn_end");
    ev("agent_end");
  }
  return out.slice(0, count);
}

const events = stream(EVENTS);
const firsts: number[] = [];
const lasts: number[] = [];

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

bench(
  `${EVENTS} agent events through the store and the chat`,
  () => {
    const store = new AgentEventStore();
    const thread = store.thread(SESSION);
    let seen = 0;
    // What the view reads when it hears of an event.
    store.subscribe(SESSION, () => {
      seen += thread.version + thread.messages.length + (thread.pendingMessage()?.content.length ?? 0);
    });
    let blockStart = performance.now();
    for (let i = 0; i < events.length; i++) {
      store.add(events[i]);
      if ((i + 1) % BLOCK === 0) {
        const now = performance.now();
        if (i + 1 === BLOCK) firsts.push(now - blockStart);
        if (i + 1 === events.length) lasts.push(now - blockStart);
        blockStart = now;
      }
    }
    if (!seen) throw new Error("the view heard nothing");
  },
  SMOKE ? { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 } : { time: 3_000 },
);

afterAll(() => {
  const first = median(firsts);
  const last = median(lasts);
  console.log(
    `agent chat: first ${BLOCK} events ${(first * 1000).toFixed(1)} µs, last ${BLOCK} ${(last * 1000).toFixed(1)} µs, ` +
      `ratio ${(last / first).toFixed(2)} (target at most 2; ${firsts.length} runs)`,
  );
});
