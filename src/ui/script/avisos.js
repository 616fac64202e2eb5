// The notice bar `aviso` and the texts of failures. A notice stays until it is clicked or
// another one replaces it; error codes never reach the screen raw.

import { $, definir, elemento } from "./dom.js";
import { DO_USUARIO, ERROS, codigoDe, textoCru } from "./erros.js";
import { t } from "./textos.js";

// `avisar`: shows a message with its reason as hover text and an optional action
// {rotulo, razao, fazer} as a small button; an empty message hides the bar.
export function avisar(mensagem, razao, acao) {
  const aviso = $("aviso");
  aviso.replaceChildren();
  if (!mensagem) {
    definir(aviso, "title", "");
    aviso.hidden = true;
    return;
  }
  aviso.append(String(mensagem));
  definir(aviso, "title", razao || "");
  if (acao) {
    const botao = elemento("button", "bev aviso-acao", acao.rotulo);
    botao.type = "button";
    if (acao.razao) botao.title = acao.razao;
    botao.addEventListener("click", (evento) => {
      evento.stopPropagation();
      acao.fazer();
    });
    aviso.append(" ", botao);
  }
  aviso.hidden = false;
}

// The catalogue text of a failure's code; anything else goes to the console and reads as
// "error.unexpected".
export function textoDeErro(erro) {
  const texto = textoCru(erro);
  if (Object.prototype.hasOwnProperty.call(ERROS, texto)) return t(ERROS[texto]);
  console.error("falha sem código:", texto);
  return t("error.unexpected");
}

export function avisarErro(erro) {
  avisar(textoDeErro(erro), DO_USUARIO.includes(codigoDe(erro)) ? "" : t("error.see_log"));
}

// A command whose failure is only shown: its promise, which never rejects.
export const mandar = (promessa) => promessa.catch(avisarErro);

// Clicking the bar empties it.
export function ligarAviso() {
  $("aviso").addEventListener("click", () => avisar(""));
}
