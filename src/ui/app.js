// The page's start-up: it tells the window it is ready to be shown.
"use strict";

window.addEventListener("DOMContentLoaded", () => {
  window.sonterra.invoke("interface_pronta", {}).catch((error) => {
    console.error("falha sem código:", error);
  });
});
