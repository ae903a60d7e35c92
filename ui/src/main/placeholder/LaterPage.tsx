// Pages whose tools come with later versions of this window: their heading, lead text and frame only.
export function LaterPage({ lead }: { lead: string | null }) {
  return lead === null ? null : <p className="lede">{lead}</p>;
}
