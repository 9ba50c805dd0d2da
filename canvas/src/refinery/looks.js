// How a refinery card looks: its kind label, tone and icon, from the template's card types.
const SERVER_CARDS = ['lot', 'start'];

export function cardLook(type, template) {
  const types = (template && Array.isArray(template.card_types) && template.card_types) || [];
  const given = types.find((entry) => entry && entry.key === type);
  const fromServer = SERVER_CARDS.includes(type);
  return {
    label: (given && given.label) || (fromServer ? 'Lot' : 'Card'),
    tone: (given && given.colour) || (fromServer ? 'teal' : 'slate'),
    icon: fromServer ? 'layers' : 'notes',
  };
}
