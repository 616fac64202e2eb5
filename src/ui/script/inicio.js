// The page's start-up. The window is created hidden and shows itself only when this ends, with
// any error of the start-up already on screen.

const VERSAO_APOS_MS = 30000;
const MARCA_REABRIR_AJUSTES = "sonterra:reabrir-ajustes";

function idiomasDoSistema() {
  const lista = Array.isArray(navigator.languages) ? navigator.languages.filter(Boolean) : [];
  if (lista.length) return [...lista];
  return [navigator.language || "en"];
}

function rotular(id, { texto, dica, atalho, nome } = {}) {
  const el = $(id);
  if (texto !== undefined) el.textContent = t(texto);
  if (dica !== undefined) el.title = t(dica) + (atalho ? " · " + atalho : "");
  if (nome !== undefined) el.setAttribute("aria-label", nome);
}

function rotularFixos() {
  rotular("dobra-mixer", { texto: "mixer.instruments" });
  rotular("tudo", { texto: "mixer.reset", dica: "mixer.reset_hint" });
  rotular("rotulo-velocidade", { texto: "speed.label" });
  rotular("velocidade-valor", { dica: "speed.reset", nome: t("speed.reset") });
  rotular("tocar", { dica: "transport.play", atalho: "⎵" });
  rotular("zero", { dica: "transport.back_to_zero", atalho: "Home", nome: t("transport.back_to_zero") });
  rotular("loop-ab", { dica: "transport.loop_ab", atalho: "A" });
  rotular("contar", { dica: "countin.arm", atalho: "C" });
  rotular("proxima", { dica: "transport.next", atalho: "⇧→", nome: t("transport.next") });
  rotular("anterior", { dica: "transport.previous", atalho: "⇧←", nome: t("transport.previous") });
  rotular("nome-cancela", { nome: t("playlist.cancel_rename") });
  rotular("renome-cancela", { nome: t("playlist.cancel_rename") });
  rotular("letra-fechar", { nome: t("lyrics.close") });
  rotular("rotulo-versoes", { texto: "mixer.versions", dica: "version.none_pinned" });
  rotular("abrir-letra", { dica: "lyrics.open", nome: t("lyrics.open") });
  rotular("abrir-ajustes", { dica: "settings.open", nome: t("settings.open") });
  rotular("letra-seguir", { texto: "lyrics.follow", dica: "lyrics.follow_why" });
  $("letra-painel-texto").dataset.vazio = t("lyrics.empty_pane");
}

function nomearRegioes() {
  document.documentElement.lang = estado.idioma;
  const regioes = [
    [document.querySelector(".mostrador"), "region.display"],
    [$("barra"), "region.position"],
    [document.querySelector(".transporte"), "region.transport"],
    [$("versoes-caixa"), "region.versions"],
    [document.querySelector(".biblioteca"), "region.playlist"],
    [document.querySelector(".letra-painel"), "region.lyrics"],
  ];
  for (const [el, chave] of regioes) el.setAttribute("aria-label", t(chave));
}

// A page reloaded while the back end kept its song shows that song instead of loading another.
async function reatar() {
  let info = null;
  try {
    info = await invocar("attach_window");
  } catch (erro) {
    info = null;
  }
  if (!info) return null;
  estado.atual = info;
  estado.aberta = info;
  escreverIdentificacao(info.title, info.artist);
  estado.ondaColuna = -1;
  habilitar(true);
  return info;
}

async function verificarVersao() {
  let nova = null;
  try {
    nova = await invocar("versao_nova");
  } catch (erro) {
    nova = null;
  }
  if (!nova) return;
  avisar(t("update.available", { version: nova.latest }),
    t("update.available_why", { current: nova.current }));
}

function marcaDeReabrir() {
  try {
    const marca = sessionStorage.getItem(MARCA_REABRIR_AJUSTES);
    sessionStorage.removeItem(MARCA_REABRIR_AJUSTES);
    return marca === "1";
  } catch (erro) {
    return false;
  }
}

async function iniciar() {
  try {
    const ausentes = IDS.filter((id) => !document.getElementById(id));
    if (ausentes.length) avisar("elementos ausentes na tela: " + ausentes.join(", "));

    estado.idioma = await invocar("start_locale", { preferences: idiomasDoSistema() });
    estado.textos = (await invocar("strings")) || {};

    rotularFixos();
    nomearRegioes();

    pintarVelocidade(100);
    montarVersoes();
    ligarMixer();
    prepararNivel();
    prepararOnda();
    ligarTransporte();
    ligarLista();
    ligarAjustes();
    ligarLetra();
    ligarDicas();
    $("aviso").addEventListener("click", () => avisar(""));

    await carregarDobras();
    try {
      await ouvir("tecla-midia", (tecla) => {
        if (tecla === "next") pular(true);
        else if (tecla === "previous") pular(false);
      });
    } catch (erro) {
      avisarErro(erro);
    }
    await ouvirArrastes();

    rotularLista();

    const reatada = await reatar();
    await montarFaders();
    await montarBiblioteca();
    if (reatada) {
      const item = estado.musicas.find((m) => m.id === reatada.id);
      estado.atualSeparada = item ? !!item.separated : null;
      await recarregarFaders();
    }

    iniciarQuadros();
    atualizarFila();
    setTimeout(verificarVersao, VERSAO_APOS_MS);
    if (marcaDeReabrir()) await abrirAjustes();
  } catch (erro) {
    avisarErro(erro);
  } finally {
    invocar("interface_pronta").catch(() => {});
  }
}

iniciar();
