import published from "../../../bridge/contract.json";

// The bridge contract the desktop app publishes: its commands, events and refusal texts.

export type Shape = string | { [field: string]: Shape };

export interface CommandSpec {
  args: Record<string, Shape>;
  answer: Shape;
  kind?: string;
  errors?: string[];
}

export interface Contract {
  commands: Record<string, CommandSpec>;
  events: Record<string, Shape>;
  refusals: { notFound: string; notAllowed: string; invalidArgs: string };
}

// The granted module commands answer through the same table as the app's own.
export const contract: Contract = {
  ...(published as Contract),
  commands: { ...published.commands, ...published.modules } as Record<string, CommandSpec>,
};

function typeWord(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "array";
  return typeof value;
}

/** Whether a value has a shape: "string", "boolean", "number", "null", "string[]", unions with "|",
 *  or an object of field shapes (every field present, no other field). */
export function matchesShape(value: unknown, shape: Shape): boolean {
  if (typeof shape === "string") {
    return shape.split("|").map((alternative) => alternative.trim()).some((alternative) => {
      if (alternative.endsWith("[]"))
        return Array.isArray(value) && value.every((v) => matchesShape(v, alternative.slice(0, -2)));
      if (alternative === "any") return true;
      if (alternative.startsWith('"')) return value === JSON.parse(alternative);
      return typeWord(value) === alternative;
    });
  }
  if (typeWord(value) !== "object") return false;
  const record = value as Record<string, unknown>;
  const fields = Object.keys(shape);
  return (
    Object.keys(record).every((key) => fields.includes(key)) &&
    fields.every((key) => key in record && matchesShape(record[key], shape[key]))
  );
}

/** The shell's refusal text, or null when the call fits the contract. */
export function refusal(command: string, args: Record<string, unknown>): string | null {
  const spec = contract.commands[command];
  if (!spec) return contract.refusals.notFound.replace("<cmd>", command);
  for (const [arg, shape] of Object.entries(spec.args)) {
    const message = !(arg in args)
      ? `missing field \`${arg}\``
      : matchesShape(args[arg], shape)
        ? null
        : `invalid type: ${typeWord(args[arg])}, expected ${String(shape)}`;
    if (message)
      return contract.refusals.invalidArgs.replace("<arg>", arg).replace("<cmd>", command).replace("<reader message>", message);
  }
  return null;
}
