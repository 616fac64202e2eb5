// Layers over the page (the list menu, the naming boxes, the tempo panel, Settings, the lyrics
// editor) are stacked as they open; Escape closes only the one on top (the keymap, teclado.js,
// asks here first). Each layer's own closing takes it off the stack, whatever closed it.

// Open layers, the newest last: {nome, fechar}.
const camadas = [];

export function empilharCamada(nome, fechar) {
  desempilharCamada(nome);
  camadas.push({ nome, fechar });
}

export function desempilharCamada(nome) {
  const i = camadas.findIndex((c) => c.nome === nome);
  if (i >= 0) camadas.splice(i, 1);
}

export const haCamada = () => camadas.length > 0;

// Closes the layer on top.
export function fecharCamadaDeCima() {
  if (camadas.length > 0) camadas.pop().fechar();
}
