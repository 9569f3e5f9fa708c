// The page's one door to the native side. Nothing outside this folder talks to ipc:// or to the
// event delivery.

export { errorText, invoke, replaceInvoke, type InvokeFn, type InvokeOptions } from "./ipc";
export { listen, once, emit, emitTo, type NativeEvent, type UnlistenFn } from "./events";
export * from "./windows";
export * from "./dialogs";
export { openUrl, isOpenableUrl } from "./opener";
export { Database, PAGE_DATABASE } from "./sql";
export * from "./app";
