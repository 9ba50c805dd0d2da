// The printer simulator's window, drawn inside the page.
export const printerSimulator = {};
