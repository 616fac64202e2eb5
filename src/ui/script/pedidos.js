// Only the newest answer counts. Answers to commands can arrive late and in any order (a list
// rebuilt twice, a song clicked five times): each request takes the next number of its series,
// and an answer whose number is no longer the newest is dropped.

export class Pedidos {
  #numero = 0;

  // The newest request's number; 0 before the first.
  get numero() {
    return this.#numero;
  }

  // Starts a request: its number.
  novo() {
    this.#numero += 1;
    return this.#numero;
  }

  // Whether the request with this number is still the newest.
  vale(numero) {
    return numero === this.#numero;
  }

  // Every request under way becomes old: none of their answers will count.
  esquecer() {
    this.#numero += 1;
  }

  // Runs `pedir` (given its request number) as a new request. Resolves to {valor} when its
  // answer is still the newest, to null when a newer request was made meanwhile; a failure is
  // passed on only while the request is the newest, and is silent otherwise.
  async pedir(pedir) {
    const numero = this.novo();
    try {
      const valor = await pedir(numero);
      return this.vale(numero) ? { valor } : null;
    } catch (erro) {
      if (this.vale(numero)) throw erro;
      return null;
    }
  }
}
