// The UI kit's core: the kit's namespace and the one way the screens build markup. Text from
// outside the page (the server, devices, names, notes, sentences) always enters as text nodes,
// never as HTML, so a name like "<img src=x onerror=...>" shows as those characters.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});

  // Sets a node's text; null and undefined show as nothing.
  kit.setText = function (node, value) {
    node.textContent = value === null || value === undefined ? '' : String(value);
    return node;
  };

  // el('li', {class: 'row'}, 'text', childNode, ...): strings become text nodes; attributes are set
  // as values. Event handler attributes are refused: behaviour is bound with addEventListener.
  kit.el = function (tag, attributes) {
    var node = document.createElement(tag);
    var attrs = attributes || {};
    Object.keys(attrs).forEach(function (name) {
      var value = attrs[name];
      if (/^on/i.test(name)) throw new Error('el: event handler attributes are not set as text: ' + name);
      if (value === false || value === null || value === undefined) return;
      node.setAttribute(name, value === true ? '' : String(value));
    });
    for (var i = 2; i < arguments.length; i++) {
      var child = arguments[i];
      if (child === null || child === undefined || child === false) continue;
      node.appendChild(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  };

  // Removes every child of `node`.
  kit.clear = function (node) {
    while (node.firstChild) node.removeChild(node.firstChild);
    return node;
  };
})();
