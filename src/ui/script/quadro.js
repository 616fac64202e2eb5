// The frame loop: one player_state per animation frame, and the display repainted from it
// through change-only writes. One frame is in flight at a time; the next is asked for when it
// ends. While the window is hidden the engine gives no animation frames, so the player is
// polled on a timer instead, without painting, so that the end of a song still moves on.

const agenda = { quadro: 0, timer: 0 };

function agendarQuadro() {
  if (document.hidden) agenda.timer = setTimeout(quadro, QUADRO_OCULTO_MS);
  else agenda.quadro = requestAnimationFrame(quadro);
}

function iniciarQuadros() {
  document.addEventListener("visibilitychange", () => {
    // Only a frame that waits is moved; one in flight schedules the right kind when it ends.
    if (document.hidden && agenda.quadro) {
      cancelAnimationFrame(agenda.quadro);
      agenda.quadro = 0;
      agendarQuadro();
    } else if (!document.hidden && agenda.timer) {
      clearTimeout(agenda.timer);
      agenda.timer = 0;
      agendarQuadro();
    }
  });
  agendarQuadro();
}

async function quadro() {
  agenda.quadro = 0;
  agenda.timer = 0;
  try {
    const s = await invocar("player_state");
    estado.ultimoEstado = s;
    estado.tocando = !!s.playing;
    if (document.hidden) {
      avancarBarra(s);
      seguirGeracao(s);
      seguirFim(s);
    } else {
      pintarQuadro(s);
    }
    estado.quadroFalhou = false;
  } catch (erro) {
    if (!estado.quadroFalhou) {
      estado.quadroFalhou = true;
      avisarErro(erro);
    }
  } finally {
    agendarQuadro();
  }
}

function seguirGeracao(s) {
  const geracao = s.playlist_generation;
  if (estado.geracaoPlaylist === null) {
    estado.geracaoPlaylist = geracao;
  } else if (geracao !== estado.geracaoPlaylist) {
    estado.geracaoPlaylist = geracao;
    montarBiblioteca();
  }
}

// The back end reports the end of a track once.
function seguirFim(s) {
  if (s.ended && estado.atual) pular(true, { automatico: true });
}

function pintarQuadro(s) {
  const tocar = $("tocar");
  definirClasse(tocar, "tocando", s.playing);
  definirAtributo(tocar, "aria-label", t(s.playing ? "transport.pause" : "transport.play"));

  avancarBarra(s);
  seguirGeracao(s);

  pintarAB(s);
  pintarSaida(s);
  estado.contando = pintarContagem(s);
  pintarModos(s);
  pintarMetronomo(s);

  seguirFim(s);

  pintarVersoes(s);
  pintarModoMix(s);
  if (!estado.arrastandoVelocidade && typeof s.speed === "number") {
    pintarVelocidade(Math.round(s.speed * 100));
  }
  rolarLetra(s);

  const posicao = $("posicao");
  definirClasse(posicao, "contando", estado.contando);
  acenderLcd(posicao, estado.contando ? String(s.countin_left) : relogio(s.position_seconds));
  acenderLcd($("restante"), estado.atual ? relogio(s.duration_seconds) : "");

  if (s.length > 0) {
    const barra = $("barra");
    if (!estado.arrastandoBarra) definir(barra, "value", String(Math.round((s.position / s.length) * 1000)));
    const fracao = estado.arrastandoBarra ? Number(barra.value) / 1000 : s.position / s.length;
    if (estado.atual) desenharOnda(estado.atual.waveform, fracao);
  }

  definirClasse($("app"), "sem-mixer", !!s.player_mode);
  const inerte = !!estado.atual && !s.has_instruments;
  const par = (inerte ? "inerte" : "ativo") + "/" + (s.player_mode ? "player" : "mixer");
  if (par !== estado.inerciaAplicada) {
    estado.inerciaAplicada = par;
    aplicarInercia(inerte, !!s.player_mode);
  }

  pintarNivel(typeof s.peak === "number" ? s.peak : 0, !!s.playing);
  avaliarCorte(typeof s.clip_samples === "number" ? s.clip_samples : 0);
}
