// What is drawn over the frame, as vector graphics so that it stays crisp at any size: the
// patient-orientation letters at the middle of each edge, the angle at the top left and a scale
// bar in millimetres at the bottom right, all from the frame's header, so they follow the turn.

const SVG = 'http://www.w3.org/2000/svg';

function element(name, attributes, text) {
  const node = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  if (text !== undefined) node.textContent = text;
  return node;
}

export function drawOverlay(svg, header, cssWidth, cssHeight, visible) {
  svg.replaceChildren();
  svg.setAttribute('width', cssWidth);
  svg.setAttribute('height', cssHeight);
  svg.setAttribute('viewBox', `0 0 ${header.width} ${header.height}`);
  if (!visible) return;
  const w = header.width;
  const h = header.height;
  const margin = 8;
  const labels = header.labels || {};
  svg.append(
    element('text', { x: w / 2, y: margin + 14, 'text-anchor': 'middle' }, labels.top || ''),
    element('text', { x: w / 2, y: h - margin, 'text-anchor': 'middle' }, labels.bottom || ''),
    element('text', { x: margin, y: h / 2 + 5, 'text-anchor': 'start' }, labels.left || ''),
    element('text', { x: w - margin, y: h / 2 + 5, 'text-anchor': 'end' }, labels.right || ''),
    element('text', { x: margin, y: margin + 14, 'text-anchor': 'start' }, `${header.angle}°`),
  );
  const millimetres = header.scaleBarMillimetres;
  if (millimetres > 0 && header.pixelsPerMillimetre > 0) {
    const length = millimetres * header.pixelsPerMillimetre;
    const right = w - margin - 24;
    const bottom = h - margin - 22;
    svg.append(
      element('rect', { class: 'bar', x: right - length, y: bottom, width: length, height: 4 }),
      element('text', { x: right - length / 2, y: bottom - 6, 'text-anchor': 'middle' }, `${millimetres} mm`),
    );
  }
}
