// The simulator card of the diagnostics panel: a pretend indicator's display, its two weights, the
// weighing steps, the problems it can play out and its tare keys, over the simulator commands.
const kit = window.Dravenley;

const LIVE_MS = 200;
const WAIT_MS = 8000;
const ALERT_WORDS = { overload: 'OVERLOAD', underload: 'UNDERLOAD', error: 'ERROR', silent: '- - - - -' };

const WEIGHBRIDGE = {
  first: ['Loaded (kg)', '50000'],
  second: ['Empty (kg)', '15000'],
  steps: [['Loaded On', 'loaded_on'], ['Loaded Off', 'exits'], ['Empty On', 'empty_on'], ['Empty Off', 'exits']],
  problems: [['Person Off', 'steps_off'], ['Bolt', 'bolt'], ['Jump', 'remote_jump'], ['Creep', 'drift'],
    ['Unsteady', 'never_settles'], ['Silent', 'silent'], ['Overload', 'overload']],
  person: '70',
  bolt: '25',
  weighTip: 'The Weighbridge screen locks the gross at step 1 and the tare at step 3, then shows the net.',
  tareTip: "Enter Tare uses the Empty Vehicle weight; Tare the Load takes whatever is on the platform now. Weighbridge records don't use these: the console weighs the vehicle twice.",
};

const WEIGH_SCALE = {
  first: ['Filled (kg)', '402.5'],
  second: ['Empty (kg)', '2.5'],
  steps: [['Empty On', 'empty_on'], ['Empty Off', 'exits'], ['Filled On', 'loaded_on'], ['Filled Off', 'exits'],
    ['Whole Unit', 'unit_cycle']],
  problems: [['Hand On', 'steps_off'], ['Object Under', 'bolt'], ['Jump', 'remote_jump'], ['Creep', 'drift'],
    ['Unsteady', 'never_settles'], ['Silent', 'silent'], ['Overload', 'overload']],
  person: '2',
  bolt: '0.25',
  weighTip: 'Material Preparation locks the empty unit as the tare and the filled unit as the gross, then shows the net.',
  tareTip: 'Enter Tare uses the Empty Unit weight; Tare the Load takes whatever is on the platform now. With a tare held, Material Preparation locks the net and takes the tare from the indicator: tick Send G, T, N lines.',
};

// The simulator's words for a kind of device; a kind without its own takes the weighbridge's.
export function simulatorWords(deviceType) {
  return deviceType === 'weigh_scale' ? WEIGH_SCALE : WEIGHBRIDGE;
}

// The scenario a step or problem button starts, from the two weight fields' texts.
export function scenarioFor(words, scenario, firstText, secondText) {
  const first = String(firstText ?? '').trim();
  const second = String(secondText ?? '').trim();
  const visit = scenario === 'loaded_on' || scenario === 'empty_on';
  return {
    kind: visit ? 'visit' : scenario,
    weight: (scenario === 'empty_on' ? second : first) || '0',
    person: words.person,
    bolt: words.bolt,
    wait_ms: WAIT_MS,
    empty: second || '0',
  };
}

// What the display shows for a live state: value, marks, lit flags and the state line.
export function liveLook(live) {
  const running = !!(live && live.running);
  if (!running) {
    return { value: '—', off: true, alert: false, stable: false, zero: false, net: false, line: 'Not connected' };
  }
  const word = ALERT_WORDS[live.state];
  let value = word;
  if (!word) {
    const places = Math.max(0, Math.min(20, Number(live.places) || 0));
    const number = Number(live.shown);
    value = Number.isFinite(number)
      ? number.toLocaleString(undefined, { minimumFractionDigits: places, maximumFractionDigits: places })
      : String(live.shown ?? '');
  }
  const line = live.state === 'silent' ? 'Sending nothing'
    : `${live.net ? 'Net' : 'Gross'} · ${live.stable ? 'steady' : 'moving'}`;
  return {
    value, off: false, alert: !!word,
    stable: !!live.stable && live.state === 'weight', zero: !!live.zero, net: !!live.net, line,
  };
}

// The kit's info tooltip: an "i" whose bubble the kit lifts into the UI layer.
export function tip(text) {
  return kit.el('span', { class: 'help-tooltip', tabindex: '0' },
    kit.el('span', { class: 'ui-icon ui-icon--info help-icon', 'aria-hidden': 'true' }),
    kit.el('span', { class: 'tooltip-content' }, text));
}

function group(title, tipText, ...children) {
  return kit.el('div', { class: 'hw-sim-group' },
    kit.el('div', { class: 'hw-sim-group-title' }, title, tipText ? tip(tipText) : null),
    kit.el('div', { class: 'hw-sim-buttons' }, ...children));
}

function button(label, onClick, extra = '') {
  const node = kit.el('button', { type: 'button', class: `btn btn-secondary hw-sim-btn ${extra}`.trim() }, label);
  // Held while its command runs, so a double click plays a key or a scenario once.
  node.addEventListener('click', () => kit.holdWhile(node, onClick));
  return node;
}

// Builds the card for `device` (its config row). `ctx` gives `run(name, args)` (the guarded flow:
// resolves with the answer, or null when refused, having shown why), `invoke` and `isCurrent()`.
export function simulatorCard(device, ctx) {
  const words = simulatorWords(device.device_type);
  const flag = (label) => kit.el('span', { class: 'hw-sim-flag' }, label);
  const flags = { stable: flag('Stable'), zero: flag('Zero'), net: flag('Net') };
  const value = kit.el('span', { class: 'hw-sim-value' }, '—');
  const stateLine = kit.el('div', { class: 'hw-sim-state' }, 'Not connected');
  const display = kit.el('div', { class: 'hw-sim-display is-off' },
    kit.el('div', { class: 'hw-sim-flags' }, flags.stable, flags.zero, flags.net),
    kit.el('div', { class: 'hw-sim-reading' }, value, kit.el('span', { class: 'hw-sim-unit' }, 'kg')),
    stateLine);
  const field = ([label, start], name) => {
    const input = kit.el('input', { type: 'text', class: 'input', inputmode: 'decimal', name, value: start });
    return { input, node: kit.el('label', { class: 'hw-sim-field' }, kit.el('span', { class: 'hw-sim-label' }, label), input) };
  };
  const first = field(words.first, 'sim-first');
  const second = field(words.second, 'sim-second');
  const message = kit.el('div', { class: 'hw-sim-message', role: 'status' });
  const scenarioLine = kit.el('div', { class: 'hw-sim-scenario' });
  const sendLines = kit.el('input', { type: 'checkbox', name: 'sim-send-gtn' });

  const key = (name) => async () => {
    const done = await ctx.run('simulator_key', { id: device.id, key: name });
    if (done !== null && ctx.isCurrent()) kit.setText(message, done);
  };
  const start = (scenario) => () => ctx.run('simulator_scenario', {
    id: device.id, scenario: scenarioFor(words, scenario, first.input.value, second.input.value),
  });
  const enter = async () => {
    const tare = second.input.value.trim();
    if (tare === '') {
      ctx.fail("Enter the empty vehicle's weight first.");
      return;
    }
    const done = await ctx.run('simulator_preset_tare', { id: device.id, tare });
    if (done !== null && ctx.isCurrent()) kit.setText(message, done);
  };
  // The tick shows what the simulator does: a change that could not be made is taken back.
  sendLines.addEventListener('change', async () => {
    const wanted = sendLines.checked;
    let controls;
    try {
      controls = await ctx.invoke('simulator_controls', { id: device.id });
    } catch {
      sendLines.checked = !wanted;
      return;
    }
    const done = await ctx.run('simulator_set', { id: device.id, controls: { ...controls, send_gross_tare_net: wanted } });
    if (done !== null) ctx.succeed('Simulator updated.');
    else sendLines.checked = !wanted;
  });

  const card = kit.el('section', { class: 'hw-card hw-sim' },
    kit.el('div', { class: 'hw-card-title' }, kit.el('span', { class: 'ui-icon ui-icon--scale', 'aria-hidden': 'true' }), 'Simulator',
      tip('A pretend indicator for testing and training. Never legal for trade.')),
    display,
    kit.el('div', { class: 'hw-sim-fields' }, first.node, second.node),
    message,
    group('Weigh', words.weighTip, button('Zero', key('zero')), ...words.steps.map(([label, name]) => button(label, start(name)))),
    group('Problems', 'Each plays out an anomaly or fault. The weighing screen flags it at the lock.',
      ...words.problems.map(([label, name]) => button(label, start(name)))),
    scenarioLine,
    group('Tare', words.tareTip, button('Enter', enter), button('Tare', key('tare')), button('Clear', key('clear_tare')),
      kit.el('label', { class: 'hw-sim-tick' }, sendLines, ' Send G, T, N lines')));

  function drawLive(live) {
    const look = liveLook(live);
    kit.setText(value, look.value);
    display.classList.toggle('is-off', look.off);
    display.classList.toggle('is-alert', look.alert);
    flags.stable.classList.toggle('is-on', look.stable);
    flags.zero.classList.toggle('is-on', look.zero);
    flags.net.classList.toggle('is-on', look.net);
    kit.setText(stateLine, look.line);
    kit.setText(message, live && live.message ? live.message : '');
    kit.setText(scenarioLine, live && live.scenario ? `Now: ${live.scenario}` : '');
  }

  // Asks the live state every 200 ms after each answer while the card shows for this device. A
  // console that cannot be reached has no live state: the display goes dark and the asking stops
  // until the card is asked to poll again.
  let polling = false;
  async function poll() {
    if (!ctx.isCurrent() || !card.isConnected) {
      polling = false;
      return;
    }
    polling = true;
    try {
      const live = await ctx.invoke('simulator_live', { id: device.id });
      if (ctx.isCurrent() && card.isConnected) drawLive(live);
    } catch (failure) {
      if (ctx.gone && ctx.gone(failure)) {
        polling = false;
        if (card.isConnected) drawLive(null);
        return;
      }
      // Nothing is drawn; the next ask follows.
    }
    setTimeout(poll, LIVE_MS);
  }

  function startPolling() {
    if (!polling) poll();
  }

  async function start0() {
    try {
      const controls = await ctx.invoke('simulator_controls', { id: device.id });
      sendLines.checked = !!(controls && controls.send_gross_tare_net);
    } catch {
      // The tick stays clear.
    }
  }

  return { node: card, startPolling, stopLive: () => drawLive(null), loadControls: start0 };
}
