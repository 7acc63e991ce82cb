document.body.dataset.app = "listo";
