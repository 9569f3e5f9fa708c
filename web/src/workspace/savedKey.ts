// The records key of the saved workspace form, apart from the form itself so start-up can preload
// it without the workspace's code.
export const SAVED_KEY = "quillmark-terminal-workspace-v1";
