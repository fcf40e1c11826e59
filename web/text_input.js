// Text that no key press carries: an input method's composition, a phone's on-screen keyboard,
// dictation, text an automation inserts. The picture area holds a hidden text field that has the
// keyboard's focus in its place, so that such text is composed there; the finished text goes to
// the desk as one "text" command, and the field is kept empty. Key presses that the page sends
// as keys of their own are cancelled before they make text, so nothing is sent twice.

export function textTarget(area, send) {
  const field = document.createElement('textarea');
  field.className = 'text-target';
  field.setAttribute('aria-label', 'Keyboard input for the remote application');
  for (const [name, value] of [['autocomplete', 'off'], ['autocorrect', 'off'],
    ['autocapitalize', 'off'], ['spellcheck', 'false']]) {
    field.setAttribute(name, value);
  }
  area.appendChild(field);

  const clear = () => { field.value = ''; };
  field.addEventListener('beforeinput', (e) => {
    if (e.isComposing || e.inputType === 'insertCompositionText') return;  // compositionend sends it
    if ((e.inputType === 'insertText' || e.inputType === 'insertReplacementText') && e.data) {
      e.preventDefault();
      send('text', { text: e.data });
    } else if (e.inputType === 'deleteContentBackward') {
      // A phone keyboard's Backspace comes without a key code of its own.
      e.preventDefault();
      send('keydown', { keyCode: 8, key: 'Backspace', code: 'Backspace' });
      send('keyup', { keyCode: 8, key: 'Backspace', code: 'Backspace' });
    }
  });
  field.addEventListener('compositionend', (e) => {
    if (e.data) send('text', { text: e.data });
    // After the composition's own last input event, which would otherwise leave text behind.
    setTimeout(clear, 0);
  });
  field.addEventListener('input', (e) => {
    if (!e.isComposing) clear();
  });
  return field;
}
