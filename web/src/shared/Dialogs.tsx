// The window's modal surfaces: confirmations, the crash screen, the update dialog, the launch
// failure dialog and the splash.

import { useEffect, useState } from "preact/hooks";

import { closeWindow, errorText, invoke } from "../native";
import { reducedMotion } from "../theme/motion";
import { readJson } from "../records/storage";
import { onConfirmRequest, type ConfirmRequest } from "./confirm";
import { onEscape } from "./dialogFocus";
import { currentCrash, onCrash, type CrashReport } from "./crash";

export function ConfirmHost() {
  const [request, setRequest] = useState<ConfirmRequest | null>(null);
  useEffect(() => onConfirmRequest(setRequest), []);
  if (!request) return null;
  return (
    <div class="modal-backdrop" role="presentation">
      <div class="modal" role="alertdialog" aria-modal="true" aria-labelledby="confirm-title" onKeyDown={onEscape(() => request.resolve(null))}>
        <h2 id="confirm-title">{request.title}</h2>
        <p class="modal-text">{request.text}</p>
        <div class="modal-actions">
          {/* The choice that loses nothing has the focus; Escape is the same choice. */}
          <button type="button" autoFocus onClick={() => request.resolve(null)}>
            Cancel
          </button>
          {request.buttons.map((button) => (
            <button type="button" key={button} class="danger" onClick={() => request.resolve(button)}>
              {button}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

export function CrashScreen() {
  const [report, setReport] = useState<CrashReport | null>(currentCrash());
  const [copied, setCopied] = useState(false);
  useEffect(() => onCrash(setReport), []);
  if (!report) return null;
  const copy = () => {
    navigator.clipboard
      .writeText(JSON.stringify(report, null, 2))
      .then(() => {
        setCopied(true);
        setTimeout(() => setCopied(false), 2000);
      })
      .catch(() => undefined);
  };
  const close = () => {
    invoke("exit_app").catch(() => closeWindow());
  };
  return (
    <div class="crash-screen" role="alertdialog" aria-modal="true" aria-labelledby="crash-title">
      <div class="crash-card">
        <h2 id="crash-title">Crash Report</h2>
        <span class="crash-badge">{report.source}</span>
        <p class="crash-message">{report.message}</p>
        {report.location && <p class="crash-meta">📍 {report.location}</p>}
        <p class="crash-meta">🕐 {report.timestamp}</p>
        <pre class="crash-stack">{report.stacktrace}</pre>
        <div class="modal-actions">
          <button type="button" onClick={copy}>
            {copied ? "✓ Copied!" : "Copy Stacktrace"}
          </button>
          <button type="button" class="danger" onClick={close}>
            Close App
          </button>
        </div>
      </div>
    </div>
  );
}

interface UpdateCheck {
  state?: string;
  repo?: string;
  branch?: string;
  current?: string;
  currentVersion?: string;
}

export function UpdateDialog({ onClose }: { onClose: () => void }) {
  const [check, setCheck] = useState<UpdateCheck | null>(null);
  useEffect(() => {
    invoke<UpdateCheck>("update_check")
      .then(setCheck)
      .catch((error) => {
        window.alert(errorText(error));
        onClose();
      });
  }, []);
  return (
    <div class="modal-backdrop" role="presentation">
      <div class="modal" role="dialog" aria-modal="true" aria-labelledby="update-title">
        <h2 id="update-title">Software update</h2>
        {!check ? (
          <p class="modal-text">Checking for updates…</p>
        ) : (
          <>
            <p class="modal-text">Automatic updates aren't active yet.</p>
            <p class="modal-text">
              Quillmark will update itself from the {check.repo}@{check.branch} release channel once it is published. You're on version{" "}
              {check.current ?? check.currentVersion}.
            </p>
          </>
        )}
        <div class="modal-actions">
          <button type="button" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}

export function LaunchFailedDialog() {
  const [message, setMessage] = useState<string | null>(null);
  useEffect(() => {
    const on = (e: Event) => setMessage(String((e as CustomEvent<unknown>).detail ?? ""));
    window.addEventListener("terminal-launch-failed", on);
    return () => window.removeEventListener("terminal-launch-failed", on);
  }, []);
  if (message === null) return null;
  return (
    <div class="modal-backdrop" role="presentation">
      <div class="modal" role="alertdialog" aria-modal="true" aria-labelledby="launch-failed-title">
        <h2 id="launch-failed-title">CLI could not start</h2>
        <p class="modal-text">{message}</p>
        <div class="modal-actions">
          <button type="button" autoFocus onClick={() => setMessage(null)}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}

const NAME = "Quillmark";

// What waits for the splash to leave (the first-start set-up); runs at once once it has left.
let splashGone = false;
const afterSplashQueue: Array<() => void> = [];
export function afterSplash(run: () => void): void {
  if (splashGone) run();
  else afterSplashQueue.push(run);
}

export function Splash() {
  const [phase, setPhase] = useState<"shown" | "leaving" | "gone">(() => (readJson("show-splash") === false ? "gone" : "shown"));
  useEffect(() => {
    if (phase !== "shown") return;
    const reduced = reducedMotion();
    const leave = () => setPhase((p) => (p === "shown" ? "leaving" : p));
    const timer = setTimeout(leave, reduced ? 1200 : 3300);
    window.addEventListener("keydown", leave, true);
    window.addEventListener("pointerdown", leave, true);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("keydown", leave, true);
      window.removeEventListener("pointerdown", leave, true);
    };
  }, [phase]);
  useEffect(() => {
    if (phase !== "leaving") return;
    const timer = setTimeout(() => setPhase("gone"), 500);
    return () => clearTimeout(timer);
  }, [phase]);
  useEffect(() => {
    if (phase !== "gone") return;
    splashGone = true;
    afterSplashQueue.splice(0).forEach((run) => run());
  }, [phase]);
  if (phase === "gone") return null;
  return (
    <div class={`splash ${phase === "leaving" ? "splash-leaving" : ""}`} aria-hidden="true">
      <div class="splash-stone" />
      <div class="splash-name">
        {[...NAME].map((letter, i) => (
          <span style={{ animationDelay: `${1900 + i * 45}ms` }}>{letter}</span>
        ))}
      </div>
    </div>
  );
}
