#ifndef DOSACOR_TESTING_DELIVERIES_H_
#define DOSACOR_TESTING_DELIVERIES_H_

namespace dosacor::testing {

// The header lines of the brands' files, which the loads skip whatever they hold.
inline constexpr char kIquineHeader[] =
    "colecao;cor_codigo;cor_nome;aviso;produto;base;embalagem;capacidade;corante;ml\n";
inline constexpr char kCoralHeader[] =
    "RECORDID;COLORID;NOTATION;BASE;CAN;PRODUCT;TINTER1;TINTER2;TINTER3;TINTER4;TINTER5;SHOT1;"
    "SHOT2;SHOT3;SHOT4;SHOT5;SOURCEFILE;PALETTE;FINALVOLUME;PRICE;GENERDATE;COST;GGRP;COLORNAME;"
    "IDPRODBASE;IDBASE;TCOLOR;NOTES\n";

}  // namespace dosacor::testing

#endif  // DOSACOR_TESTING_DELIVERIES_H_
