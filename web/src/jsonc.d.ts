// The parser alone, without the rest of the package (its editor and formatter load on demand).
declare module "jsonc-parser/lib/esm/impl/parser.js" {
  export { parse } from "jsonc-parser";
}
