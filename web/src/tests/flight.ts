// The "flight" of a new test view: a copy of the terminal's pane moves to where the new tab's pane
// appears, in 460 ms; none when the user prefers reduced motion.

export const FLIGHT_MS = 460;
const EASING = "cubic-bezier(0.2, 0.8, 0.2, 1)";

export function flyToTestTab(fromTabId: string, toTabId: string): void {
  if (typeof window === "undefined" || window.matchMedia?.("(prefers-reduced-motion: reduce)").matches) return;
  const from = document.querySelector<HTMLElement>(`[data-pane-tab="${CSS.escape(fromTabId)}"]`);
  if (!from) return;
  const start = from.getBoundingClientRect();
  const ghost = from.cloneNode(true) as HTMLElement;
  ghost.removeAttribute("data-pane-tab");
  ghost.classList.add("test-flight");
  Object.assign(ghost.style, { left: `${start.left}px`, top: `${start.top}px`, width: `${start.width}px`, height: `${start.height}px` });
  // the new tab's pane is laid out in the next frames
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      const to = document.querySelector<HTMLElement>(`[data-pane-tab="${CSS.escape(toTabId)}"]`);
      if (!to) return;
      const end = to.getBoundingClientRect();
      document.body.appendChild(ghost);
      const dx = end.left - start.left;
      const dy = end.top - start.top;
      const sx = end.width / Math.max(1, start.width);
      const sy = end.height / Math.max(1, start.height);
      const animation = ghost.animate(
        [
          { transform: "translate(0, 0) scale(1, 1)", opacity: 0.9 },
          { transform: `translate(${dx}px, ${dy}px) scale(${sx}, ${sy})`, opacity: 0 },
        ],
        { duration: FLIGHT_MS, easing: EASING },
      );
      const done = () => ghost.remove();
      animation.onfinish = done;
      animation.oncancel = done;
    }),
  );
}
