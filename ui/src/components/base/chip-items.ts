// The list editor's parsing, apart from the editor so that logic modules can use it
// without loading the component.

// Users paste lists in every form they know: commas, semicolons, one per line.
export function splitChipItems(text: string): string[] {
  return text
    .split(/[,;\r\n]+/)
    .map((s) => s.trim())
    .filter((s) => s !== '');
}
