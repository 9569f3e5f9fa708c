// A recording stand-in for the shell in page tests: answers commands from a table and records every
// call. Restore the real entry with the returned function.

import { replaceInvoke, type InvokeArgs, type InvokeOptions } from "./ipc";

export interface RecordedCall {
  cmd: string;
  args: InvokeArgs | undefined;
}

export type FakeHandler = (args: InvokeArgs | undefined, options?: InvokeOptions) => unknown;

export function installFake(handlers: Record<string, FakeHandler>): { calls: RecordedCall[]; restore: () => void } {
  const calls: RecordedCall[] = [];
  const previous = replaceInvoke(async <T>(cmd: string, args?: InvokeArgs, options?: InvokeOptions) => {
    calls.push({ cmd, args });
    const handler = handlers[cmd];
    if (!handler) throw `Command ${cmd} not found`;
    return (await handler(args, options)) as T;
  });
  return { calls, restore: () => void replaceInvoke(previous) };
}
