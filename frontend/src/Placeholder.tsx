// The root of a window whose screens are not part of the build yet: an empty region that
// tells tests and the accessibility tree which window this is.
export function WindowRoot({ window }: { window: string }) {
  return <div className="window-root" data-window={window} />;
}
