// Stands in the Cut Moments tab until that screen is built.
export function ComingNextCard() {
  return (
    <section className="mt-4 rounded-2xl border border-slate-200 bg-white p-4 shadow-sm">
      <h2 className="text-xl font-semibold text-slate-900">Cut Moments</h2>
      <p className="text-slate-600">This screen is coming next.</p>
    </section>
  );
}
