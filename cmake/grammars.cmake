# One row per parsed language: target name, source folder under deps/node_modules,
# and the C symbol of its language accessor. CMake, Proto and GraphQL have no
# grammar here and no row.
set(SYNTRIA_GRAMMARS
  rust        tree-sitter-rust/src                                   tree_sitter_rust
  python      tree-sitter-python/src                                 tree_sitter_python
  javascript  tree-sitter-javascript/src                             tree_sitter_javascript
  typescript  tree-sitter-typescript/typescript/src                  tree_sitter_typescript
  tsx         tree-sitter-typescript/tsx/src                         tree_sitter_tsx
  go          tree-sitter-go/src                                     tree_sitter_go
  java        tree-sitter-java/src                                   tree_sitter_java
  c           tree-sitter-c/src                                      tree_sitter_c
  cpp         tree-sitter-cpp/src                                    tree_sitter_cpp
  csharp      tree-sitter-c-sharp/src                                tree_sitter_c_sharp
  ruby        tree-sitter-ruby/src                                   tree_sitter_ruby
  swift       tree-sitter-swift/src                                  tree_sitter_swift
  kotlin      @tree-sitter-grammars/tree-sitter-kotlin/src           tree_sitter_kotlin
  json        tree-sitter-json/src                                   tree_sitter_json
  yaml        @tree-sitter-grammars/tree-sitter-yaml/src             tree_sitter_yaml
  bash        tree-sitter-bash/src                                   tree_sitter_bash
  lua         @tree-sitter-grammars/tree-sitter-lua/src              tree_sitter_lua
  scala       tree-sitter-scala/src                                  tree_sitter_scala
  elixir      tree-sitter-elixir/src                                 tree_sitter_elixir
  haskell     tree-sitter-haskell/src                                tree_sitter_haskell
  html        tree-sitter-html/src                                   tree_sitter_html
  css         tree-sitter-css/src                                    tree_sitter_css
  markdown    @tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown/src tree_sitter_markdown
  dart        tree-sitter-dart/src                                   tree_sitter_dart
  hcl         @tree-sitter-grammars/tree-sitter-hcl/src              tree_sitter_hcl
  make        tree-sitter-make/src                                   tree_sitter_make
  nix         tree-sitter-nix/src                                    tree_sitter_nix
  php         tree-sitter-php/php_only/src                           tree_sitter_php_only
  prisma      tree-sitter-prisma/src                                 tree_sitter_prisma
  solidity    tree-sitter-solidity/src                               tree_sitter_solidity
  sql         @derekstride/tree-sitter-sql/src                       tree_sitter_sql
  svelte      @tree-sitter-grammars/tree-sitter-svelte/src           tree_sitter_svelte
  toml        @tree-sitter-grammars/tree-sitter-toml/src             tree_sitter_toml
)
