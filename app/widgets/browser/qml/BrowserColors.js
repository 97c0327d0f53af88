.pragma library
// The browser panels' fixed dark palette (not the reseller's accent).
var accent = "#8B5CF6";
var accentSoft = "#A78BFA";
var panel = "#110C19";
var card = "#1D1628";
var raised = "#2A2138";
var border = "#3A2F4C";
var light = "#E9E3F2";
var muted = "#A79CB8";
var dim = "#6F6582";
var fav = "#E5484D";
var favBright = "#FF5C63";
var background = "#0B0812";
