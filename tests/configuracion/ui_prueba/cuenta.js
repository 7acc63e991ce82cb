document.body.dataset.cuenta = "listo";
