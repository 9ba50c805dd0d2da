// One read-only row of a refinery card: a name and its value.
export function Fact({ name, value }) {
  return (
    <div className="rr-fact">
      <span className="rr-fact-name">{name}</span>
      <span className="rr-fact-value">{value}</span>
    </div>
  );
}

// A card's facts: a definition list of names and their values. `facts`: [name, value] pairs.
export function Facts({ facts }) {
  return (
    <dl className="rr-facts">
      {facts.map(([name, value]) => (
        <div className="rr-fact" key={name}>
          <dt className="rr-fact-name">{name}</dt>
          <dd className="rr-fact-value">{value}</dd>
        </div>
      ))}
    </dl>
  );
}
