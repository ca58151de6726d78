#pragma once
// Names of the preset variables in the machine controller, and the keys under which the definition
// database stores the definitions of a page's rows. The two schemes differ for the input rows:
// values live in one block per page group ("_kx_input>", "_kx_input2>"), definitions are keyed per page
// ("_kx_input1>", "_kx_input2>", "_kx_input21>", "_kx_input22>"). Both stay exactly as written.
#include <string>

namespace tolvaric {

// Position g of page p in its page group (pages 1, 2 form group 1, pages 3, 4 group 2).
inline int PositionInGruppe(int seite) {
  return seite <= 2 ? seite : seite - 2;
}
// Block suffix of a page group: "" for group 1, "2" for group 2.
inline std::string Blockzusatz(int seite) {
  return seite <= 2 ? "" : "2";
}

// "Ch1." & T & "_T_kx<.m" & T
inline std::string VorgabePraefix(const std::string& maschine) {
  return "Ch1." + maschine + "_T_kx<.m" + maschine;
}

// Controller variables.
inline std::string SchalterwortName(const std::string& maschine, int seite) {
  return VorgabePraefix(maschine) + "_kx_schalter" + Blockzusatz(seite) +
         std::to_string(PositionInGruppe(seite)) + ">";
}
inline std::string EingabeblockName(const std::string& maschine, int seite) {
  return VorgabePraefix(maschine) + "_kx_input" + Blockzusatz(seite) + ">";
}
inline std::string AusgabeblockName(const std::string& maschine, int seite) {
  return VorgabePraefix(maschine) + "_kx_output" + Blockzusatz(seite) + ">";
}
inline std::string AenderungsflagName(const std::string& maschine) {
  return VorgabePraefix(maschine) + "_kx_aender>";
}

// Parameters of the line kept by the HMI runtime.
inline std::string MaschinenAnzahlName() {
  return "parameter<.maschinenanzahl>";
}
inline std::string MaschinenBezeichnungName(int maschine) {
  return "parameter<.maschinenbez_" + std::to_string(maschine) + ">";
}

// Element of value slot v (1..32) of page p in its group's input and output block.
inline int BlockElement(int seite, int slot) {
  return (slot - 1) + (PositionInGruppe(seite) - 1) * 32;
}

// Definition keys (var_name in the definition database).
inline std::string DefinitionSchalterName(const std::string& maschine, int seite) {
  return SchalterwortName(maschine, seite);  // the switch word is its own key
}
inline std::string DefinitionEingabeName(const std::string& maschine, int seite) {
  return VorgabePraefix(maschine) + "_kx_input" + Blockzusatz(seite) +
         std::to_string(PositionInGruppe(seite)) + ">";
}

}  // namespace tolvaric
