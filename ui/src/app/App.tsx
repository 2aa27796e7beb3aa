import { Logo } from "../components/Logo/Logo";
import { TabLabel, Tabs, type TabEntry } from "../components/Tabs/Tabs";
import { AppGate } from "./AppGate";
import { ConvertMigrateScreen } from "../screens/convert/ConvertMigrateScreen";
import { CutMomentsScreen } from "../screens/cut-moments/CutMomentsScreen";

const tabs: TabEntry[] = [
  {
    renderLabel: (isSelected) => <TabLabel label="Cut Moments" isSelected={isSelected} />,
    content: <CutMomentsScreen />,
  },
  {
    renderLabel: (isSelected) => <TabLabel label="Convert & Migrate" isSelected={isSelected} />,
    content: <ConvertMigrateScreen />,
  },
];

export function App() {
  return (
    <div className="flex min-h-screen flex-col bg-slate-50 p-4 text-slate-900 antialiased">
      <AppGate>
        <header className="mb-2 border-b border-slate-200/70 pb-4">
          <Logo />
        </header>
        <main className="flex flex-1 flex-col">
          <Tabs data={tabs} />
        </main>
      </AppGate>
    </div>
  );
}
