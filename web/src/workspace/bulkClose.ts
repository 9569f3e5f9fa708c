// The texts of closing several terminals of the active project at once.

export function bulkCloseTexts(count: number, projectName: string | null, others: boolean) {
  const noun = count === 1 ? "terminal" : "terminals";
  return {
    title: others ? "Close other terminals?" : "Close all terminals?",
    text:
      `Close ${count} ${noun} in ${projectName || "this project"}? Running processes and agents will be stopped, ` +
      "including detached terminals. Open files will stay open.",
    button: `Close ${count} ${noun}`,
  };
}
