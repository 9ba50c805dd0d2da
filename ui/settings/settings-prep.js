// The Settings card "Material Preparation": the stage of the lots' routes this console works at.
// Its choices are the stages Material Preparation offers; a stage saved earlier that no template
// names any more is still shown, so the card never silently changes it.
import { invoke } from '../core/bridge.js';
import { hideMessage, showMessage } from '../core/messages.js';
import { capitalised, offeredStages } from '../prep/prep-lots.js';
import { errorText, loadPrep, prep } from '../prep/prep.js';

const kit = window.Dravenley;

function byId(id) {
  return document.getElementById(id);
}

// The choices of the Stage dropdown: the empty choice, the offered stages and, when the saved
// stage is not among them, the saved stage marked as such.
export function stageChoices(data, saved) {
  const choices = [{ value: '', text: 'Choose the stage' }];
  for (const stage of offeredStages(data)) choices.push({ value: stage.key, text: capitalised(stage.name) });
  if (saved && !choices.some((choice) => choice.value === saved)) {
    choices.push({ value: saved, text: `${saved} (not in any template)` });
  }
  return choices;
}

// Fills the card's dropdown; run each time Settings opens.
export async function loadPrepSettings() {
  const select = byId('prep-settings-stage');
  if (!select) return;
  if (!prep.data) await loadPrep();
  let saved = null;
  try {
    const stage = await invoke('station_stage', {});
    saved = stage ? String(stage) : null;
  } catch {
    saved = null;
  }
  kit.clear(select);
  for (const choice of stageChoices(prep.data, saved)) {
    const option = kit.el('option', { value: choice.value }, choice.text);
    option.selected = choice.value === (saved || '');
    select.appendChild(option);
  }
  hideMessage('prep-settings-message');
}

async function saveStage() {
  const chosen = byId('prep-settings-stage').value;
  hideMessage('prep-settings-message');
  try {
    await invoke('save_station_stage', { stage: chosen || null });
  } catch (failure) {
    showMessage(errorText(failure), 'error', 'prep-settings-message');
    return;
  }
  prep.stage = chosen || null;
  showMessage('Stage saved.', 'info', 'prep-settings-message');
}

// Fills the card `settings-prep` that Settings lays out, and loads it whenever Settings opens,
// without holding up the rest of the page (reading the stages may wait for Dravenley).
export function startPrepSettings(onViewShown) {
  const card = byId('settings-prep');
  if (!card) return;
  const select = kit.el('select', { id: 'prep-settings-stage' });
  const save = kit.el('button', { type: 'button', id: 'prep-settings-save', class: 'btn btn-primary' },
    kit.el('span', { class: 'btn-label' }, 'Save Stage'));
  save.addEventListener('click', () => kit.holdWhile(save, saveStage));
  card.append(
    kit.el('p', { class: 'muted settings-card-line' }, 'The stage this console works at. Units and runs recorded here are logged against it.'),
    kit.el('label', { class: 'form-field prep-settings-field' }, kit.el('span', {}, 'Stage'),
      // "Choose the stage" is a real choice here: saved, it clears the stage.
      kit.el('div', { class: 'select-wrapper', 'data-empty-choice': 'true' }, select)),
    kit.el('p', { id: 'prep-settings-message', class: 'message', hidden: true }),
    kit.el('div', { class: 'settings-card-foot' }, save),
  );
  kit.initCustomSelects(card);
  onViewShown('settings', () => {
    loadPrepSettings();
  });
}
