<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR">
<context>
    <name>Charts</name>
    <message>
        <source>Day (UTC)</source>
        <translation>Dia (UTC)</translation>
    </message>
    <message>
        <source>First-pass yield (%)</source>
        <translation>Primeira passagem (%)</translation>
    </message>
    <message>
        <source>Steps that did not pass</source>
        <translation>Passos que não passaram</translation>
    </message>
    <message>
        <source>Cumulative share (%)</source>
        <translation>Parcela acumulada (%)</translation>
    </message>
    <message>
        <source>Step, most first</source>
        <translation>Passo, o mais frequente primeiro</translation>
    </message>
    <message>
        <source>Not passed (steps)</source>
        <translation>Não passaram</translation>
    </message>
    <message>
        <source>Cumulative (%)</source>
        <translation>Acumulado (%)</translation>
    </message>
    <message>
        <source>Count per bin</source>
        <translation>Contagem por classe</translation>
    </message>
    <message>
        <source>Low limit</source>
        <translation>Limite inferior</translation>
    </message>
    <message>
        <source>High limit</source>
        <translation>Limite superior</translation>
    </message>
</context>
<context>
    <name>Queries</name>
    <message>
        <source>%1 run(s) on a simulator or a replay left out (--include-simulated counts them)</source>
        <translation>%1 execução(ões) em simulador ou reprodução deixada(s) de fora (--include-simulated as conta)</translation>
    </message>
    <message>
        <source>no runs</source>
        <translation>nenhuma execução</translation>
    </message>
    <message>
        <source>no runs on a device (--include-simulated counts those on a simulator or a replay)</source>
        <translation>nenhuma execução em dispositivo (--include-simulated conta as feitas em simulador ou reprodução)</translation>
    </message>
    <message>
        <source>no runs of %1</source>
        <translation>nenhuma execução de %1</translation>
    </message>
    <message>
        <source>the latest %1 run(s) listed; older ones left out (--limit N lists more)</source>
        <translation>as últimas %1 execução(ões) listada(s); as mais antigas ficaram de fora (--limit N lista mais)</translation>
    </message>
</context>
<context>
    <name>QueryTable</name>
    <message>
        <source>started</source>
        <translation>início</translation>
    </message>
    <message>
        <source>serial</source>
        <translation>série</translation>
    </message>
    <message>
        <source>result</source>
        <translation>resultado</translation>
    </message>
    <message>
        <source>status</source>
        <translation>situação</translation>
    </message>
    <message>
        <source>line</source>
        <translation>linha</translation>
    </message>
    <message>
        <source>station</source>
        <translation>estação</translation>
    </message>
    <message>
        <source>port</source>
        <translation>porta</translation>
    </message>
    <message>
        <source>firmware</source>
        <translation>firmware</translation>
    </message>
    <message>
        <source>operator</source>
        <translation>operador</translation>
    </message>
    <message>
        <source>script</source>
        <translation>roteiro</translation>
    </message>
    <message>
        <source>failing</source>
        <translation>falhas</translation>
    </message>
    <message>
        <source>reason</source>
        <translation>motivo</translation>
    </message>
    <message>
        <source>run</source>
        <translation>execução</translation>
    </message>
    <message>
        <source>step</source>
        <translation>passo</translation>
    </message>
    <message>
        <source>steps</source>
        <translation>passos</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>falharam</translation>
    </message>
    <message>
        <source>errors</source>
        <translation>erros</translation>
    </message>
    <message>
        <source>retested</source>
        <translation>repetidos</translation>
    </message>
    <message>
        <source>failed_steps</source>
        <translation>passos_falhos</translation>
    </message>
    <message>
        <source>error_steps</source>
        <translation>passos_com_erro</translation>
    </message>
    <message>
        <source>retested_steps</source>
        <translation>passos_repetidos</translation>
    </message>
    <message>
        <source>runs</source>
        <translation>execuções</translation>
    </message>
    <message>
        <source>units</source>
        <translation>unidades</translation>
    </message>
    <message>
        <source>answers</source>
        <translation>respostas</translation>
    </message>
    <message>
        <source>day</source>
        <translation>dia</translation>
    </message>
    <message>
        <source>week</source>
        <translation>semana</translation>
    </message>
    <message>
        <source>first_pass_units</source>
        <translation>unid_primeira_passagem</translation>
    </message>
    <message>
        <source>first_pass_yield</source>
        <translation>rend_primeira_passagem</translation>
    </message>
    <message>
        <source>final_pass_units</source>
        <translation>unid_aprovadas_final</translation>
    </message>
    <message>
        <source>final_yield</source>
        <translation>rend_final</translation>
    </message>
    <message>
        <source>runs_per_unit</source>
        <translation>execuções_por_unid</translation>
    </message>
    <message>
        <source>passed_runs</source>
        <translation>exec_aprovadas</translation>
    </message>
    <message>
        <source>failed_runs</source>
        <translation>exec_reprovadas</translation>
    </message>
    <message>
        <source>error_runs</source>
        <translation>exec_com_erro</translation>
    </message>
    <message>
        <source>aborted_runs</source>
        <translation>exec_abortadas</translation>
    </message>
    <message>
        <source>interrupted_runs</source>
        <translation>exec_interrompidas</translation>
    </message>
    <message>
        <source>refused_runs</source>
        <translation>exec_recusadas</translation>
    </message>
    <message>
        <source>refusals</source>
        <translation>recusas</translation>
    </message>
</context>
<context>
    <name>Report</name>
    <message>
        <source>the server %1%2</source>
        <translation>o servidor %1%2</translation>
    </message>
    <message>
        <source>cannot write %1: %2</source>
        <translation>não foi possível gravar %1: %2</translation>
    </message>
</context>
<context>
    <name>ReportPage</name>
    <message>
        <source>Bins of %1</source>
        <translation>Classes de %1</translation>
    </message>
    <message>
        <source>From</source>
        <translation>De</translation>
    </message>
    <message>
        <source>To</source>
        <translation>Até</translation>
    </message>
    <message>
        <source>Count</source>
        <translation>Contagem</translation>
    </message>
    <message>
        <source>The histogram as a table</source>
        <translation>O histograma como tabela</translation>
    </message>
    <message>
        <source>Yield</source>
        <translation>Rendimento</translation>
    </message>
    <message>
        <source>Yield per station and script</source>
        <translation>Rendimento por estação e roteiro</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>Estação</translation>
    </message>
    <message>
        <source>Script</source>
        <translation>Roteiro</translation>
    </message>
    <message>
        <source>Units</source>
        <translation>Unidades</translation>
    </message>
    <message>
        <source>First-pass yield</source>
        <translation>Rendimento de primeira passagem</translation>
    </message>
    <message>
        <source>Final yield</source>
        <translation>Rendimento final</translation>
    </message>
    <message>
        <source>Runs per unit</source>
        <translation>Execuções por unidade</translation>
    </message>
    <message>
        <source>Runs</source>
        <translation>Execuções</translation>
    </message>
    <message>
        <source>Passed</source>
        <translation>Aprovadas</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Reprovadas</translation>
    </message>
    <message>
        <source>Errors</source>
        <translation>Erros</translation>
    </message>
    <message>
        <source>Aborted</source>
        <translation>Abortadas</translation>
    </message>
    <message>
        <source>Interrupted</source>
        <translation>Interrompidas</translation>
    </message>
    <message>
        <source>First-pass yield per day, per station and script</source>
        <translation>Rendimento de primeira passagem por dia, por estação e roteiro</translation>
    </message>
    <message>
        <source>Day (UTC)</source>
        <translation>Dia (UTC)</translation>
    </message>
    <message>
        <source>First-pass units</source>
        <translation>Unidades de primeira passagem</translation>
    </message>
    <message>
        <source>Line chart of the first-pass yield per day; its table is beside it.</source>
        <translation>Gráfico de linhas do rendimento de primeira passagem por dia; sua tabela está ao lado.</translation>
    </message>
    <message>
        <source>The chart as a table</source>
        <translation>O gráfico como tabela</translation>
    </message>
    <message>
        <source>The steps that do not pass</source>
        <translation>Os passos que não passam</translation>
    </message>
    <message>
        <source>Every step passed in these runs.</source>
        <translation>Todos os passos passaram nestas execuções.</translation>
    </message>
    <message>
        <source>Pareto of the steps that did not pass</source>
        <translation>Pareto dos passos que não passaram</translation>
    </message>
    <message>
        <source>Rank</source>
        <translation>Posição</translation>
    </message>
    <message>
        <source>Line</source>
        <translation>Linha</translation>
    </message>
    <message>
        <source>Step</source>
        <translation>Passo</translation>
    </message>
    <message>
        <source>Not passed</source>
        <translation>Não passaram</translation>
    </message>
    <message>
        <source>Share</source>
        <translation>Parcela</translation>
    </message>
    <message>
        <source>Cumulative share</source>
        <translation>Parcela acumulada</translation>
    </message>
    <message>
        <source>Answers seen</source>
        <translation>Respostas vistas</translation>
    </message>
    <message>
        <source>The chart shows the %1 steps that did not pass most; the table, all %2.</source>
        <translation>O gráfico mostra os %1 passos que mais deixaram de passar; a tabela, todos os %2.</translation>
    </message>
    <message>
        <source>Bar chart of the steps that did not pass, most first, with the cumulative share as a line; its table is beside it.</source>
        <translation>Gráfico de barras dos passos que não passaram, o mais frequente primeiro, com a parcela acumulada como linha; sua tabela está ao lado.</translation>
    </message>
    <message>
        <source>Measurements against their limits</source>
        <translation>Medições diante de seus limites</translation>
    </message>
    <message>
        <source>No measurement steps in these runs.</source>
        <translation>Nenhum passo de medição nestas execuções.</translation>
    </message>
    <message>
        <source>Every measurement step</source>
        <translation>Todos os passos de medição</translation>
    </message>
    <message>
        <source>Limits</source>
        <translation>Limites</translation>
    </message>
    <message>
        <source>Unit</source>
        <translation>Unidade de medida</translation>
    </message>
    <message>
        <source>n</source>
        <translation>n</translation>
    </message>
    <message>
        <source>Mean</source>
        <translation>Média</translation>
    </message>
    <message>
        <source>Standard deviation</source>
        <translation>Desvio padrão</translation>
    </message>
    <message>
        <source>Minimum</source>
        <translation>Mínimo</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>Máximo</translation>
    </message>
    <message>
        <source>Below low</source>
        <translation>Abaixo do inferior</translation>
    </message>
    <message>
        <source>Above high</source>
        <translation>Acima do superior</translation>
    </message>
    <message>
        <source>Cp</source>
        <translation>Cp</translation>
    </message>
    <message>
        <source>Cpk</source>
        <translation>Cpk</translation>
    </message>
    <message>
        <source>Clusters at</source>
        <translation>Concentra-se em</translation>
    </message>
    <message>
        <source>the low limit</source>
        <translation>limite inferior</translation>
    </message>
    <message>
        <source>the high limit</source>
        <translation>limite superior</translation>
    </message>
    <message>
        <source>as answered</source>
        <translation>como respondido</translation>
    </message>
    <message>
        <source>%1, line %2: %3</source>
        <translation>%1, linha %2: %3</translation>
    </message>
    <message>
        <source>n %1, mean %2, standard deviation %3, Cp %4, Cpk %5.</source>
        <translation>n %1, média %2, desvio padrão %3, Cp %4, Cpk %5.</translation>
    </message>
    <message>
        <source>Off the chart: %1 below it, %2 above it.</source>
        <translation>Fora do gráfico: %1 abaixo dele, %2 acima dele.</translation>
    </message>
    <message>
        <source>Its values cluster at %1.</source>
        <translation>Seus valores se concentram no %1.</translation>
    </message>
    <message>
        <source>clusters at %1</source>
        <translation>concentra-se no %1</translation>
    </message>
    <message>
        <source>Value (%1)</source>
        <translation>Valor (%1)</translation>
    </message>
    <message>
        <source>Values (count)</source>
        <translation>Valores (contagem)</translation>
    </message>
    <message>
        <source>Histogram of the values with the limits drawn; its figures are beside it.</source>
        <translation>Histograma dos valores com os limites traçados; seus números estão ao lado.</translation>
    </message>
    <message>
        <source>Test time per unit</source>
        <translation>Tempo de teste por unidade</translation>
    </message>
    <message>
        <source>No runs.</source>
        <translation>Nenhuma execução.</translation>
    </message>
    <message>
        <source>Test time per unit, per script</source>
        <translation>Tempo de teste por unidade, por roteiro</translation>
    </message>
    <message>
        <source>Mean (s)</source>
        <translation>Média (s)</translation>
    </message>
    <message>
        <source>Minimum (s)</source>
        <translation>Mínimo (s)</translation>
    </message>
    <message>
        <source>Maximum (s)</source>
        <translation>Máximo (s)</translation>
    </message>
    <message>
        <source>Test time per unit of %1</source>
        <translation>Tempo de teste por unidade de %1</translation>
    </message>
    <message>
        <source>Test time per unit (s)</source>
        <translation>Tempo de teste por unidade (s)</translation>
    </message>
    <message>
        <source>Units (count)</source>
        <translation>Unidades (contagem)</translation>
    </message>
    <message>
        <source>Histogram of the test time per unit; its table is beside it.</source>
        <translation>Histograma do tempo de teste por unidade; sua tabela está ao lado.</translation>
    </message>
    <message>
        <source>Units that never passed</source>
        <translation>Unidades que nunca passaram</translation>
    </message>
    <message>
        <source>Every unit passed.</source>
        <translation>Todas as unidades passaram.</translation>
    </message>
    <message>
        <source>Units none of whose runs of a script passed</source>
        <translation>Unidades das quais nenhuma execução de um roteiro passou</translation>
    </message>
    <message>
        <source>Serial</source>
        <translation>Série</translation>
    </message>
    <message>
        <source>Last run (UTC)</source>
        <translation>Última execução (UTC)</translation>
    </message>
    <message>
        <source>Last result</source>
        <translation>Último resultado</translation>
    </message>
    <message>
        <source>Last station</source>
        <translation>Última estação</translation>
    </message>
    <message>
        <source>%1 in all; the %2 tested last are listed.</source>
        <translation>%1 ao todo; as %2 testadas por último estão listadas.</translation>
    </message>
    <message>
        <source>%1 in all.</source>
        <translation>%1 ao todo.</translation>
    </message>
    <message>
        <source>&lt;dt&gt;Units, first-pass yield, final yield&lt;/dt&gt;&lt;dd&gt;A unit passes a run that is complete and whose every step passed.
The first-pass yield is the share of units whose first counted run passed; the final yield, of those whose last
counted run passed.&lt;/dd&gt;
&lt;dt&gt;Mean and standard deviation&lt;/dt&gt;&lt;dd&gt;Of the n values of a measurement step:
x̄ = Σx / n, s = √(Σ(x − x̄)² / (n − 1)).&lt;/dd&gt;
&lt;dt&gt;Cp&lt;/dt&gt;&lt;dd&gt;Cp = (HIGH − LOW) / 6s: the tolerance against the spread. Only with both limits.&lt;/dd&gt;
&lt;dt&gt;Cpk&lt;/dt&gt;&lt;dd&gt;Cpk = min(HIGH − x̄, x̄ − LOW) / 3s: the same from the nearer limit. With one limit, only
that side: (HIGH − x̄) / 3s or (x̄ − LOW) / 3s. Neither is given without a spread (fewer than two values, or
all alike).&lt;/dd&gt;
&lt;dt&gt;Clusters at a limit&lt;/dt&gt;&lt;dd&gt;A step of ten values or more, with both limits, a quarter or more of whose
values lie within a tenth of the tolerance (HIGH − LOW) of one limit, on either side of it.&lt;/dd&gt;
&lt;dt&gt;Test time per unit&lt;/dt&gt;&lt;dd&gt;The time from start to end of each of a unit's runs of a script, retests
and interrupted runs included, added up: what the station spent on the unit.&lt;/dd&gt;
&lt;dt&gt;Histograms&lt;/dt&gt;&lt;dd&gt;Twenty equal bins; the last holds its upper edge. A step with both limits: from
LOW − T/4 to HIGH + T/4 (T = HIGH − LOW), values beyond counted apart; any other, and test times: from the
least to the greatest of the values and the limit.&lt;/dd&gt;</source>
        <translation>&lt;dt&gt;Unidades, rendimento de primeira passagem, rendimento final&lt;/dt&gt;&lt;dd&gt;Uma unidade passa numa execução completa cujos passos todos passaram.
O rendimento de primeira passagem é a parcela das unidades cuja primeira execução contada passou; o rendimento final, a daquelas cuja última
execução contada passou.&lt;/dd&gt;
&lt;dt&gt;Média e desvio padrão&lt;/dt&gt;&lt;dd&gt;Dos n valores de um passo de medição:
x̄ = Σx / n, s = √(Σ(x − x̄)² / (n − 1)).&lt;/dd&gt;
&lt;dt&gt;Cp&lt;/dt&gt;&lt;dd&gt;Cp = (HIGH − LOW) / 6s: a tolerância diante da dispersão. Só com os dois limites.&lt;/dd&gt;
&lt;dt&gt;Cpk&lt;/dt&gt;&lt;dd&gt;Cpk = min(HIGH − x̄, x̄ − LOW) / 3s: o mesmo a partir do limite mais próximo. Com um só limite, apenas
esse lado: (HIGH − x̄) / 3s ou (x̄ − LOW) / 3s. Nenhum dos dois é dado sem dispersão (menos de dois valores, ou
todos iguais).&lt;/dd&gt;
&lt;dt&gt;Concentração num limite&lt;/dt&gt;&lt;dd&gt;Um passo de dez valores ou mais, com os dois limites, em que um quarto ou mais dos
valores fica a menos de um décimo da tolerância (HIGH − LOW) de um limite, de qualquer dos lados.&lt;/dd&gt;
&lt;dt&gt;Tempo de teste por unidade&lt;/dt&gt;&lt;dd&gt;O tempo do início ao fim de cada execução de um roteiro numa unidade, repetições
e execuções interrompidas incluídas, somado: o que a estação gastou com a unidade.&lt;/dd&gt;
&lt;dt&gt;Histogramas&lt;/dt&gt;&lt;dd&gt;Vinte classes iguais; a última inclui sua borda superior. Um passo com os dois limites: de
LOW − T/4 a HIGH + T/4 (T = HIGH − LOW), valores além contados à parte; qualquer outro, e os tempos de teste: do
menor ao maior dos valores e do limite.&lt;/dd&gt;</translation>
    </message>
    <message>
        <source>Zentu records report</source>
        <translation>Relatório dos registros Zentu</translation>
    </message>
    <message>
        <source>all</source>
        <translation>todas</translation>
    </message>
    <message>
        <source>, on a device only</source>
        <translation>, somente em dispositivo</translation>
    </message>
    <message>
        <source>Records: %1. Runs counted: %2. Made %3 UTC.</source>
        <translation>Registros: %1. Execuções contadas: %2. Feito em %3 UTC.</translation>
    </message>
    <message>
        <source>%1 run(s) on a simulator or a replay left out: %2 counts them.</source>
        <translation>%1 execução(ões) em simulador ou reprodução deixada(s) de fora: %2 as conta.</translation>
    </message>
    <message>
        <source>Steps that do not pass</source>
        <translation>Passos que não passam</translation>
    </message>
    <message>
        <source>Measurements</source>
        <translation>Medições</translation>
    </message>
    <message>
        <source>Test time</source>
        <translation>Tempo de teste</translation>
    </message>
    <message>
        <source>Definitions</source>
        <translation>Definições</translation>
    </message>
    <message>
        <source>What the figures are</source>
        <translation>O que são os números</translation>
    </message>
    <message>
        <source>Units refused by the interlock (not tested, in no yield)</source>
        <translation>Unidades recusadas pelo intertravamento (não testadas, fora de todo rendimento)</translation>
    </message>
    <message>
        <source>Refused runs</source>
        <translation>Execuções recusadas</translation>
    </message>
    <message>
        <source>Why</source>
        <translation>Por quê</translation>
    </message>
</context>
<context>
    <name>ServerAccount</name>
    <message>
        <source>central database: %1 waiting run(s) forwarded</source>
        <translation>Servidor central: %1 resultado(s) que aguardavam enviado(s)</translation>
    </message>
    <message>
        <source>central database refused run %1; set aside in %2</source>
        <translation>Servidor central recusou o resultado %1; guardado à parte em %2</translation>
    </message>
    <message>
        <source>central database REFUSED %1 run(s), set aside in %2: once the server&apos;s side is mended, send them with zentu-run forward --retry (--check lists them and why; --drop RUN_ID keeps one here only)</source>
        <translation>%1 RECUSADO(S) pelo servidor, guardado(s) à parte em %2: corrija o servidor e envie com zentu-run forward --retry (--check lista quais e por quê; --drop RUN_ID guarda um só aqui)</translation>
    </message>
    <message>
        <source>central database: checking; %1 run(s) waiting</source>
        <translation>Servidor central: verificando · %1 aguardando envio</translation>
    </message>
    <message>
        <source>central database: reachable; %1 run(s) waiting</source>
        <translation>Servidor central: alcançável · %1 aguardando envio</translation>
    </message>
    <message>
        <source>central database: %1; %2 run(s) kept in %3, to be forwarded at the next run</source>
        <translation>Servidor central: inalcançável (%1) · %2 aguardando envio, guardado(s) em %3 até o próximo envio</translation>
    </message>
    <message>
        <source>central database MISCONFIGURED: %1; %2 run(s) kept in %3 will not reach the server until this is mended: %4</source>
        <translation>Servidor central MAL CONFIGURADO: %1 · %2 aguardando envio, guardado(s) em %3 · Nenhum resultado chega ao servidor até que isso seja corrigido: %4</translation>
    </message>
</context>
</TS>
