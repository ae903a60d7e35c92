// The application behind the terms screen.
export function App() {
  return (
    <main className="app-start">
      <div className="brand">
        <h1 className="wordmark">
          <strong>Tarvik</strong> <span>Brenza</span>
        </h1>
      </div>
      <p className="app-start__tagline">Encuentra duplicados. Recupera tu espacio.</p>
    </main>
  );
}
