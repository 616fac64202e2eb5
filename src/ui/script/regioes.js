// What the transport and the start-up need from the page's other regions: the fold state of the
// two panels, their enabled state and the tempo measurement. The mixer rows, the version chips
// (mixer.js), the tempo panel (andamento.js) and the queue display (fila.js) are their regions'
// own.

// ---- folding panels ----

function aplicarDobra(painel, botao, aberto) {
  definirClasse(painel, "recolhida", !aberto);
  definirAtributo(botao, "aria-expanded", String(aberto));
}

async function carregarDobras() {
  const versoes = $("versoes-caixa");
  const mixer = document.querySelector(".mixer");
  let versoesAbertas = false;
  try {
    versoesAbertas = !!(await invocar("versions_open"));
  } catch (erro) {
    avisarErro(erro);
  }
  aplicarDobra(versoes, $("rotulo-versoes"), versoesAbertas);
  let mixerAberto = true;
  try {
    mixerAberto = !!(await invocar("mixer_open"));
  } catch (erro) {
    mixerAberto = true;
  }
  aplicarDobra(mixer, $("dobra-mixer"), mixerAberto);

  const dobrar = (painel, botao, comando) => {
    botao.addEventListener("click", () => {
      const aberto = painel.classList.contains("recolhida");
      aplicarDobra(painel, botao, aberto);
      invocar(comando, { open: aberto }).catch(avisarErro);
    });
  };
  dobrar(versoes, $("rotulo-versoes"), "set_versions_open");
  dobrar(mixer, $("dobra-mixer"), "set_mixer_open");
}

// ---- inert panels and player mode ----

function aplicarInercia(inerte, modoPlayer) {
  const paineis = [$("versoes-caixa"), document.querySelector(".mixer")];
  const dobras = [$("rotulo-versoes"), $("dobra-mixer")];
  for (const painel of paineis) {
    definirClasse(painel, "inerte", inerte);
    definirAtributo(painel, "aria-hidden", modoPlayer ? "true" : null);
    for (const controle of painel.querySelectorAll("button, input")) {
      if (dobras.includes(controle)) {
        definir(controle, "disabled", modoPlayer);
      } else if (controle.closest(".metronomo")) {
        // The click plays over the original too: outside player mode its own painting decides.
        if (modoPlayer) definir(controle, "disabled", true);
      } else {
        definir(controle, "disabled", inerte || modoPlayer);
      }
    }
  }
}

// ---- measuring the tempo ----

async function medirAndamento() {
  if (!estado.atual || estado.medindo) return false;
  avisar(t("tempo.measuring"));
  estado.medindo = true;
  try {
    const bpm = await invocar("detect_tempo", { id: estado.atual.id });
    avisar(t("tempo.measured", { bpm: Number(bpm).toFixed(1) }));
    return true;
  } catch (erro) {
    avisarErro(erro);
    return false;
  } finally {
    estado.medindo = false;
  }
}
