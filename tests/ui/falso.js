// Loaded before the page's script, in place of the back end: answers the page's commands from
// a small model the test can read and change (window.__falso). A script loaded before this one
// may set window.__config = {textos, idioma, musicas, estado, ...} for the start-up.
//
//   __falso.estado           the next player_state report (ended is taken by the report)
//   __falso.chamadas         every command sent, in order: {comando, args}
//   __falso.segurar(c)       answers of command c wait until __falso.soltar(c, i, ok, valor)
//   __falso.falhar[c]        command c fails with that text, or with what this function
//                            gives for the arguments (nothing: it answers as usual)
//   __falso.emitir(e, p)     delivers event e with payload p to the page's listeners
//   __falso.respostas[c]     command c answers this value, or what this function gives for
//                            the arguments (also from __config.respostas)
(() => {
  "use strict";
  const config = window.__config || {};
  const musica = (id, titulo, extra) =>
    Object.assign(
      {
        id,
        artist: null,
        title: titulo,
        separated: false,
        name_inferred: false,
        duration_seconds: 10,
        original_missing: false,
      },
      extra || {},
    );
  const musicas = config.musicas || [musica(1, "Um"), musica(2, "Dois"), musica(3, "Tres")];

  const falso = {
    textos: config.textos || {},
    idioma: config.idioma || "en",
    lista: {
      saved: false,
      name: null,
      folder: null,
      items: musicas,
      autoplay: !!config.autoplay,
      autoplay_song: null,
    },
    estado: Object.assign(
      {
        loaded: false,
        playing: false,
        position: 0,
        length: 0,
        position_seconds: 0,
        duration_seconds: 0,
        peak: 0,
        clip_samples: 0,
        has_instruments: false,
        device_sample_rate: 48000,
        resampling: false,
        loading_done: 0,
        loading_total: 0,
        speed: 1,
        loop_a: 0,
        loop_b: 0,
        loop_on: false,
        has_grid: false,
        bpm: 0,
        first_beat: 0,
        beat_period: 0,
        metronome_on: true,
        metronome_gain: 0.6,
        playlist_generation: 1,
        player_mode: false,
        repeat_mode: "off",
        shuffle: false,
        pinned: "",
        ended: false,
        countin_armed: false,
        countin_running: false,
        countin_left: 0,
        volume: 1,
        balance: 0,
        library_replaced: false,
        waiting: false,
        decoded: 0,
      },
      config.estado || {},
    ),
    anexada: config.anexada || null,
    chamadas: [],
    falhar: Object.assign({}, config.falhar || {}),
    respostas: Object.assign({}, config.respostas || {}),
    seguros: new Set(config.segurar || []),
    esperando: {}, // command -> [{resolve, reject, args}]
    ouvintes: {},
    musica,
    segurar(comando) {
      this.seguros.add(comando);
    },
    soltar(comando, indice, ok, valor) {
      const fila = this.esperando[comando] || [];
      const espera = fila[indice];
      if (!espera || espera.feito)
        throw new Error("nothing waits at " + comando + "[" + indice + "]");
      espera.feito = true;
      if (ok) espera.resolve(valor === undefined ? responder(comando, espera.args) : valor);
      else espera.reject(valor);
    },
    vezes(comando) {
      return this.chamadas.filter((c) => c.comando === comando).length;
    },
    emitir(evento, payload) {
      for (const h of this.ouvintes[evento] || []) h(payload);
    },
  };
  window.__falso = falso;

  const infoDe = (item) => {
    const frames = Math.round((item.duration_seconds || 10) * 48000);
    return {
      id: item.id,
      title: item.title,
      artist: item.artist,
      frames,
      sample_rate: 48000,
      duration_seconds: frames / 48000,
      waveform: new Array(1000).fill(0.5),
    };
  };

  function responder(comando, args) {
    if (Object.prototype.hasOwnProperty.call(falso.respostas, comando)) {
      const resposta = falso.respostas[comando];
      return typeof resposta === "function" ? resposta(args) : resposta;
    }
    const e = falso.estado;
    switch (comando) {
      case "start_locale":
        return falso.idioma;
      case "strings":
        return falso.textos;
      case "versions_open":
        return false;
      case "mixer_open":
        return true;
      case "attach_window":
        return falso.anexada;
      case "playlist": {
        const lista = JSON.parse(JSON.stringify(falso.lista));
        falso.lista.autoplay = false;
        falso.lista.autoplay_song = null;
        return lista;
      }
      case "load_song": {
        const item = falso.lista.items.find((m) => m.id === args.id) || musica(args.id, "?");
        const info = infoDe(item);
        Object.assign(e, {
          loaded: true,
          playing: false,
          position: 0,
          length: info.frames,
          position_seconds: 0,
          duration_seconds: info.duration_seconds,
          clip_samples: 0,
        });
        falso.carregada = item.id;
        return info;
      }
      case "play":
      case "resume":
        e.playing = true;
        return null;
      case "pause":
        e.playing = false;
        return null;
      case "player_state": {
        const copia = Object.assign({}, e);
        e.ended = false;
        return copia;
      }
      case "next_song": {
        const itens = falso.lista.items;
        const i = itens.findIndex((m) => m.id === args.from);
        const j = i + (args.forward ? 1 : -1);
        if (j >= 0 && j < itens.length) return itens[j].id;
        return e.repeat_mode === "all" && itens.length
          ? itens[(j + itens.length) % itens.length].id
          : null;
      }
      case "set_speed":
        e.speed = args.speed;
        return null;
      case "set_volume":
        e.volume = args.position;
        return null;
      case "set_balance":
        e.balance = args.position;
        return null;
      case "song_lyrics":
        return null;
      case "versao_nova":
        return falso.versao || null;
      case "separation_status":
        return {
          running: {
            song_id: null,
            stage: null,
            fraction: 0,
            engine_error: null,
            last_finished: null,
          },
          queued: 0,
          queued_ids: [],
          failed: [],
        };
      case "remove_from_playlist": {
        const i = falso.lista.items.findIndex((m) => m.id === args.song);
        if (i >= 0) falso.lista.items.splice(i, 1);
        return { dequeued: false, still_running: false };
      }
      case "clear_playlist": {
        const n = falso.lista.items.length;
        falso.lista.items = [];
        return n;
      }
      default:
        return null;
    }
  }

  window.sonterra = {
    invoke(comando, args) {
      const copia = JSON.parse(JSON.stringify(args || {}));
      falso.chamadas.push({ comando, args: copia });
      if (Object.prototype.hasOwnProperty.call(falso.falhar, comando)) {
        const falha = falso.falhar[comando];
        const erro = typeof falha === "function" ? falha(copia) : falha;
        if (erro !== undefined && erro !== null) return Promise.reject(erro);
      }
      if (falso.seguros.has(comando)) {
        return new Promise((resolve, reject) => {
          (falso.esperando[comando] = falso.esperando[comando] || []).push({
            resolve,
            reject,
            args: copia,
          });
        });
      }
      try {
        return Promise.resolve(responder(comando, copia));
      } catch (erro) {
        return Promise.reject(String(erro));
      }
    },
    listen(evento, tratador) {
      (falso.ouvintes[evento] = falso.ouvintes[evento] || []).push(tratador);
      return Promise.resolve(() => {});
    },
  };
})();
