// The main window's root.
export function App() {
  return (
    <main className="window-root" data-window="main">
      <h1>Orvak</h1>
    </main>
  );
}
