#ifndef DOSACOR_TESTING_DELIVERIES_H_
#define DOSACOR_TESTING_DELIVERIES_H_

#include <string>

namespace dosacor::testing {

// The header lines of the brands' files, which the loads skip whatever they hold.
inline constexpr char kIquineHeader[] =
    "colecao;cor_codigo;cor_nome;aviso;produto;base;embalagem;capacidade;corante;ml\n";
inline constexpr char kCoralHeader[] =
    "RECORDID;COLORID;NOTATION;BASE;CAN;PRODUCT;TINTER1;TINTER2;TINTER3;TINTER4;TINTER5;SHOT1;"
    "SHOT2;SHOT3;SHOT4;SHOT5;SOURCEFILE;PALETTE;FINALVOLUME;PRICE;GENERDATE;COST;GGRP;COLORNAME;"
    "IDPRODBASE;IDBASE;TCOLOR;NOTES\n";

// A Coral file of `colours` colours of `product`, numbered from `first` (colour code CR<n>, record
// n + 1), each with the first `colourants` (1 to 5) of the colourants AA to EE and the amounts 1,
// 2,5, 3, 4 and 5.
std::string CoralFile(int colours, const std::string& product = "PROD", int first = 0,
                      int colourants = 1);

}  // namespace dosacor::testing

#endif  // DOSACOR_TESTING_DELIVERIES_H_
