// The six instruments as the mixer and the versions draw them: colour and icon by instrument
// key, in the instruments' own order.

import { icone } from "./dom.js";
import { t } from "./textos.js";

// A muted channel, and the metronome channel (bone, outside the instruments' palette).
export const COR_MUDA = "#4a4641";
export const COR_METRONOMO = "#d9d2c7";

const CONTORNO = {
  fill: "none",
  stroke: "currentColor",
  "stroke-width": "1.8",
  "stroke-linecap": "round",
  "stroke-linejoin": "round",
};
const tracado = (d) => Object.assign({ d }, CONTORNO);

// Colour and icon of each instrument, in the instruments' own order.
export const APARENCIA = {
  vocals: {
    cor: "#f2a93b",
    icone: () =>
      icone([
        Object.assign(
          { tag: "rect", x: "9", y: "2.5", width: "6", height: "11", rx: "3" },
          CONTORNO,
        ),
        tracado("M5.5 11a6.5 6.5 0 0 0 13 0"),
        tracado("M12 17.5V21M8.5 21h7"),
      ]),
  },
  drums: {
    cor: "#e05c4b",
    icone: () =>
      icone([
        Object.assign({ tag: "ellipse", cx: "12", cy: "13", rx: "8", ry: "3" }, CONTORNO),
        tracado("M4 13v5.2c0 1.6 3.6 2.8 8 2.8s8-1.2 8-2.8V13"),
        tracado("M5 3l8.5 8M19 3l-8.5 8"),
      ]),
  },
  bass: {
    cor: "#7c6cf0",
    icone: () =>
      icone([
        tracado("M11.8 12.2L20 4"),
        tracado("M18.5 2.8l2.7 2.7M19.6 1.9l-.9.9M22.1 4.4l-.9.9"),
        tracado(
          "M10.3 10.1c-1.4-.7-3-.2-3.7 1.1-.4.7-1.1 1-1.9 1.1-1.6.3-2.6 1.8-2.2 3.4l.3 1.1" +
            "c.5 1.8 2 3.1 3.9 3.4 1.9.3 3.6-.8 4-2.6.2-.8.7-1.4 1.4-1.7 1.3-.6 1.8-2.2 1.1-3.5z",
        ),
        tracado("M6.8 16.8l1.6-1.6"),
      ]),
  },
  guitar: {
    cor: "#3fa46a",
    icone: () =>
      icone([
        tracado("M13 11l6.5-6.5M18.2 3.2l2.6 2.6"),
        tracado(
          "M11.7 9.3c-1.5-1-3.5-.8-4.7.6-.6.7-1.5 1-2.4 1-1.4.1-2.6 1.2-2.6 2.7 0 3.3 2.7 6.6" +
            " 6.6 6.6 1.5 0 2.6-1.2 2.7-2.6 0-.9.3-1.8 1-2.4 1.4-1.2 1.6-3.2.6-4.7z",
        ),
        Object.assign({ tag: "circle", cx: "9", cy: "15", r: "1.6" }, CONTORNO),
      ]),
  },
  piano: {
    cor: "#4aa8d8",
    icone: () =>
      icone([
        Object.assign(
          { tag: "rect", x: "2.5", y: "5.5", width: "19", height: "13", rx: "1.5" },
          CONTORNO,
        ),
        tracado("M7.25 12.5v6M12 12.5v6M16.75 12.5v6"),
        tracado("M7.25 5.5v7M12 5.5v7M16.75 5.5v7M5.8 12.5h2.9M10.6 12.5h2.8M15.3 12.5h2.9"),
      ]),
  },
  other: {
    cor: "#9a8f82",
    icone: () =>
      icone([
        tracado("M9 17.5V6l11-2.5v11.5"),
        tracado("M9 9.5l11-2.5"),
        Object.assign({ tag: "circle", cx: "6.5", cy: "17.5", r: "2.5" }, CONTORNO),
        Object.assign({ tag: "circle", cx: "17.5", cy: "15", r: "2.5" }, CONTORNO),
      ]),
  },
};

export const nomeDoInstrumento = (chave) => t("instrument." + chave);
