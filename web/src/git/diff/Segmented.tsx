// A row of buttons choosing one of a few views (diff modes, file tree or list).

export function Segmented<T extends string>({ options, value, onChange, className }: { options: readonly (readonly [T, string])[]; value: T; onChange: (value: T) => void; className?: string }) {
  return (
    <div class={`git-diff-modes${className ? " " + className : ""}`} role="group">
      {options.map(([option, label]) => (
        <button key={option} type="button" aria-pressed={value === option} onClick={() => onChange(option)}>
          {label}
        </button>
      ))}
    </div>
  );
}
