import { Select } from "@base-ui/react/select";
import { Check, ChevronDown } from "lucide-react";
import { useLayoutEffect, useRef, useState, type CSSProperties } from "react";

export interface HardwareSelectorProps {
  label: string;
  value: number;
  options: string[];
  accent?: string;
  onChange: (index: number) => void;
}

export function selectorColumns(count: number): number {
  return count > 8 ? 3 : count > 5 ? 2 : 1;
}

export function HardwareSelector({ label, value, options, accent, onChange }: HardwareSelectorProps) {
  const trigger = useRef<HTMLButtonElement>(null);
  // Inside a modal dialog the pop-up must live in that dialog, or it would sit behind it.
  const [container, setContainer] = useState<HTMLElement | null>(null);
  useLayoutEffect(() => {
    setContainer((trigger.current?.closest("dialog") as HTMLElement | null) ?? document.body);
  }, []);

  const columns = selectorColumns(options.length);

  return (
    <Select.Root<number>
      value={value}
      modal={false}
      onValueChange={(index) => {
        if (index !== null)
          onChange(index);
      }}
    >
      <Select.Trigger ref={trigger} className="hardware-selector" aria-label={label}>
        <span className="hardware-selector-value">{options[value] ?? ""}</span>
        <ChevronDown className="hardware-selector-arrow" size={13} aria-hidden="true" />
      </Select.Trigger>
      <Select.Portal container={container}>
        <Select.Positioner
          className="hardware-selector-positioner"
          sideOffset={7}
          collisionPadding={12}
          align="start"
          alignItemWithTrigger={false}
          style={accent ? ({ "--panel-light": accent } as CSSProperties) : undefined}
        >
          <Select.Popup className="hardware-selector-menu">
            <div className="hardware-selector-caption" aria-hidden="true">{label}</div>
            <Select.List
              className="hardware-selector-options"
              data-columns={columns}
              style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
            >
              {options.map((option, index) => (
                <Select.Item key={index} value={index} className="hardware-selector-option">
                  <Select.ItemText>{option}</Select.ItemText>
                  <Select.ItemIndicator className="hardware-selector-check">
                    <Check size={12} aria-hidden="true" />
                  </Select.ItemIndicator>
                </Select.Item>
              ))}
            </Select.List>
          </Select.Popup>
        </Select.Positioner>
      </Select.Portal>
    </Select.Root>
  );
}
