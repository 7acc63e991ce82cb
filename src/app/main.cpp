#include "app/inicio.h"

int main(int argc, char** argv) { vurmo::iniciar(argc, argv); }
