// What one wheel event of the browser asks of the desk: one notch per event on each axis that
// moved (a touchpad's diagonal swipe moves both), however small its delta, as a vertical wheel
// always has. The vertical turn is a "wheel" command, whose amount below 1 the agent reads as
// down; the sideways one is an "hwheel", positive to the right, which an agent without the
// horizontal wheel ignores instead of scrolling up or down.
export function wheelCommands(deltaX, deltaY) {
  const commands = [];
  const down = Math.sign(deltaY);  // 0 and NaN alike: no turn
  const right = Math.sign(deltaX);
  if (down) commands.push(['wheel', { button: -down }]);
  if (right) commands.push(['hwheel', { amount: right }]);
  return commands;
}
