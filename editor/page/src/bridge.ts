// The page's only link to the native side: the backend object the web view layer injects. Every
// call goes through here so tests can swap the backend and a missing backend costs nothing.

export type Payload = Record<string, unknown>;

export interface Backend {
  addEventListener(name: string, handler: (payload: any) => void): unknown;
  emitEvent(name: string, payload: Payload): void;
}

declare global {
  interface Window {
    __JUCE__?: { backend?: Backend };
  }
}

function backend(): Backend | undefined {
  return typeof window === "undefined" ? undefined : window.__JUCE__?.backend;
}

export function sendEvent(name: string, payload: Payload): void {
  backend()?.emitEvent(name, payload);
}

export function listen(name: string, handler: (payload: any) => void): void {
  backend()?.addEventListener(name, handler);
}
