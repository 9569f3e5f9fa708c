// The event form: "Add event" or "Edit event". What was typed stays when saving fails; Escape and
// Cancel close it, a click outside only while nothing was changed.

import { useRef, useState } from "preact/hooks";

import { onEscape } from "../shared/dialogFocus";
import { COLORS, eventFromForm, formErrorText, normaliseTime, type CalendarEvent, type EventFields, type FormError } from "./events";

interface Props {
  event: CalendarEvent;
  isNew: boolean;
  onSave: (event: CalendarEvent) => Promise<void>;
  onDelete: () => Promise<void>;
  onClose: () => void;
}

export function EventForm({ event, isNew, onSave, onDelete, onClose }: Props) {
  const [title, setTitle] = useState(event.title);
  const [date, setDate] = useState(event.date);
  const [endDate, setEndDate] = useState(event.endDate ?? "");
  const [time, setTime] = useState(normaliseTime(event.time));
  const [duration, setDuration] = useState(String(event.duration));
  const [description, setDescription] = useState(event.description);
  const [color, setColor] = useState(event.color);
  const [error, setError] = useState<FormError | null>(null);
  const fields = { title, date, endDate, time, duration, description, color };
  const [initial] = useState(() => JSON.stringify(fields));
  const unchanged = () => JSON.stringify(fields) === initial;

  const submit = (e: Event) => {
    e.preventDefault();
    const checked = eventFromForm(event.id, { title, date, endDate, time, duration, color, description });
    if ("error" in checked) return setError({ text: checked.error, field: checked.field });
    setError(null);
    void onSave(checked.event);
  };

  // A refusal sits under its field.
  const fieldError = (field: keyof EventFields) => formErrorText(error, field, { date, endDate });
  const errorLine = (field: keyof EventFields) => {
    const text = fieldError(field);
    return (
      text && (
        <span class="form-error field-error" id={`event-${field}-error`} role="alert">
          {text}
        </span>
      )
    );
  };
  const edit = (field: keyof EventFields, set: (value: string) => void) => (e: { currentTarget: { value: string } }) => {
    set(e.currentTarget.value);
    if (error?.field === field) setError(null);
  };
  // The date popup stays open after a day is picked and swallows the next click outside it, the
  // click on "Add event" too. A day picked with the pointer therefore ends the field's focus, which
  // closes the popup; typing a date keeps the focus.
  const typing = useRef(false);
  const dateField = (field: "date" | "endDate", set: (value: string) => void) => ({
    onMouseDown: () => (typing.current = false),
    onKeyDown: () => (typing.current = true),
    onInput: (e: { currentTarget: HTMLInputElement }) => {
      edit(field, set)(e);
      if (!typing.current) e.currentTarget.blur();
    },
  });

  return (
    <div class="modal-backdrop" role="presentation" onClick={(e) => e.target === e.currentTarget && unchanged() && onClose()}>
      <form class="modal event-form" role="dialog" noValidate aria-modal="true" aria-labelledby="event-form-title" onSubmit={submit} onKeyDown={onEscape(onClose)}>
        <h2 id="event-form-title">{isNew ? "Add event" : "Edit event"}</h2>
        {isNew && <p class="modal-text">Schedule something on the calendar.</p>}
        <div class="form-fields">
          <label>
            Title
            <input value={title} placeholder="Event title" autoFocus onInput={(e) => setTitle(e.currentTarget.value)} />
          </label>
          <label>
            Start date
            <input type="date" value={date} aria-invalid={!!fieldError("date")} aria-describedby="event-date-error" {...dateField("date", setDate)} />
            {errorLine("date")}
          </label>
          <label>
            End date
            <input type="date" value={endDate} min={date} aria-invalid={!!fieldError("endDate")} aria-describedby="event-endDate-error" {...dateField("endDate", setEndDate)} />
            {errorLine("endDate")}
          </label>
          <label>
            Time
            <input type="time" value={time} onInput={(e) => setTime(e.currentTarget.value)} />
          </label>
          <label>
            Duration (min)
            <input inputMode="numeric" placeholder="30" value={duration} aria-invalid={!!fieldError("duration")} aria-describedby="event-duration-error" onInput={edit("duration", setDuration)} />
            {errorLine("duration")}
          </label>
          <label>
            Description
            <textarea placeholder="Optional notes" value={description} onInput={(e) => setDescription(e.currentTarget.value)} />
          </label>
          <fieldset class="event-colors">
            <legend>Colour</legend>
            {COLORS.map((c) => (
              <label key={c.token} title={c.label}>
                <input type="radio" name="event-color" checked={color === c.token} onChange={() => setColor(c.token)} />
                <span class={`event-dot ${c.token}`} /> {c.label}
              </label>
            ))}
          </fieldset>
        </div>
        <div class="modal-actions">
          {!isNew && (
            <button type="button" class="danger" onClick={() => void onDelete()}>
              Delete
            </button>
          )}
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" class="primary" disabled={!title.trim()}>
            {isNew ? "Add event" : "Save"}
          </button>
        </div>
      </form>
    </div>
  );
}
