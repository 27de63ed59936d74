// The interface's one way to reach the backend. Nothing else knows the transport.
export { bridgeAddress, Channel, emit, invoke, listen } from './backend';
export type { RawPart, ShellEvent, SocketLike, UnlistenFn } from './backend';
export { getCurrentWindow, installDragRegions } from './window';
export type { MainWindow, WindowTheme } from './window';
