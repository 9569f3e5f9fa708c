// The crash capture of the command path: the first crash boundary wraps the one invoke entry so
// every failed command is recorded once in the crash log. Failure sentences are texts, which
// cannot carry the "already recorded" mark, so the wrapper rethrows them as a CommandError whose
// message (and text form) is still the sentence itself.

import { replaceInvoke, type InvokeFn } from "../native";
import type { CrashLog } from "./crashLog";

export class CommandError extends Error {
  __crashLogged = true;
  constructor(
    readonly command: string,
    sentence: string,
  ) {
    super(sentence);
    this.name = "CommandError";
  }
  override toString(): string {
    return this.message;
  }
}

type Patched = InvokeFn & { __crashPatched?: boolean };

export function installInvokeCapture(log: CrashLog): () => void {
  const previous = replaceInvoke((() => Promise.reject(new Error("invoke entry is being replaced"))) as InvokeFn) as Patched;
  if (previous.__crashPatched) {
    replaceInvoke(previous);
    return () => undefined;
  }
  const wrapper = (<T>(cmd: string, args?: Parameters<InvokeFn>[1], options?: Parameters<InvokeFn>[2]) =>
    previous<T>(cmd, args, options).catch((reason: unknown) => {
      const isObject = !!reason && typeof reason === "object";
      const error = reason instanceof Error ? reason : new Error(`${cmd}: ${String(reason)}`);
      log.record({ module: "invoke", kind: "invoke", error });
      if (isObject) {
        try {
          (reason as { __crashLogged?: boolean }).__crashLogged = true;
        } catch {
          // a frozen value stays unmarked
        }
        throw reason;
      }
      throw new CommandError(cmd, String(reason));
    })) as Patched;
  Object.defineProperty(wrapper, "__crashPatched", { value: true, writable: true, configurable: false });
  replaceInvoke(wrapper);
  return () => {
    replaceInvoke(previous);
    wrapper.__crashPatched = false;
  };
}
