// What happened on the page besides the player's state (`novidades`, news): a count of every
// write to the state record, every answer of the back end, every event it pushes and every
// gesture of the user's. The frame loop repaints nothing in a frame whose player state and count
// are those of the last frame it painted (quadro.js), since nothing its painters read changed.

let contagem = 0;

// `novidade`: something that may change what a painter of the frame loop shows happened.
export function novidade() {
  contagem += 1;
}

export const novidades = () => contagem;
