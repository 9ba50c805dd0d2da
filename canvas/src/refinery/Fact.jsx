// One read-only row of a refinery card: a name and its value.
export function Fact({ name, value }) {
  return (
    <div className="rr-fact">
      <span className="rr-fact-name">{name}</span>
      <span className="rr-fact-value">{value}</span>
    </div>
  );
}
